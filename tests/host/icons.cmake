# The icon tests load the built-in images from their own program's resources.
set_source_files_properties("${KX_ICONS_RES}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
target_sources(test_icons PRIVATE "${KX_ICONS_RES}")
