// The game's render call: loads Present's arguments and calls slot 8 of the
// swap chain's function table. The add-on hooks the two argument loads right
// before the call (they run first, then its handler sees rcx = swap chain).
        .intel_syntax noprefix
        .text

        .globl  standin_present
        .globl  standin_site_present
        .p2align 4
// long standin_present(void* swap_chain, uint32_t sync_interval, uint32_t flags)
standin_present:
        push    rsi
        push    r12
        push    rbx
        sub     rsp, 0x20               // rsp 16-aligned, 32 bytes of home space
        mov     rbx, rcx
        mov     r12d, edx
        mov     esi, r8d
        mov     rcx, rbx
        mov     rax, [rbx]              // the swap chain's function table
standin_site_present:
        mov     r8d, esi                // 44 8B C6
        mov     edx, r12d               // 41 8B D4
        call    qword ptr [rax + 0x40]  // FF 50 40: Present
        add     rsp, 0x20
        pop     rbx
        pop     r12
        pop     rsi
        ret
