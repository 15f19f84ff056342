/* Added to the default script: the .tail section of standin_tail.cpp goes
   after every other section, so that its page is the last of the image. */
SECTIONS
{
  .tail BLOCK(__section_alignment__) : { KEEP(*(.tail)) }
}
INSERT AFTER .zdebug_gdb_scripts;
