// A call of the game's own routines with the registers a caller keeps across
// calls (rbx, rbp, rsi, rdi, r12 to r15, xmm6 to xmm15) loaded with known
// values and the stack pointer noted: the routine and everything it reaches,
// hooked or not, must give all of them back unchanged.
//
//   uint64_t standin_checked_call(void (*routine)(void))
// returns 0, or a bit per register that came back changed (bit 16: rsp).

        .intel_syntax noprefix
        .text
        .globl  standin_checked_call
        .p2align 4
standin_checked_call:
        push    rbx
        push    rbp
        push    rsi
        push    rdi
        push    r12
        push    r13
        push    r14
        push    r15
        sub     rsp, 0xC8               // home space and ten XMM saves
        movdqu  [rsp + 0x20], xmm6
        movdqu  [rsp + 0x30], xmm7
        movdqu  [rsp + 0x40], xmm8
        movdqu  [rsp + 0x50], xmm9
        movdqu  [rsp + 0x60], xmm10
        movdqu  [rsp + 0x70], xmm11
        movdqu  [rsp + 0x80], xmm12
        movdqu  [rsp + 0x90], xmm13
        movdqu  [rsp + 0xA0], xmm14
        movdqu  [rsp + 0xB0], xmm15
        mov     rax, rcx
        mov     rbx, 0x1B1B1B1B1B1B1B1B
        mov     rbp, 0x2B2B2B2B2B2B2B2B
        mov     rsi, 0x3B3B3B3B3B3B3B3B
        mov     rdi, 0x4B4B4B4B4B4B4B4B
        mov     r12, 0x5B5B5B5B5B5B5B5B
        mov     r13, 0x6B6B6B6B6B6B6B6B
        mov     r14, 0x7B7B7B7B7B7B7B7B
        mov     r15, 0x8B8B8B8B8B8B8B8B
        movq    xmm6, rbx
        movq    xmm7, rbp
        movq    xmm8, rsi
        movq    xmm9, rdi
        movq    xmm10, r12
        movq    xmm11, r13
        movq    xmm12, r14
        movq    xmm13, r15
        movq    xmm14, rbx
        movq    xmm15, rbp
        mov     [rip + checked_rsp], rsp
        call    rax
        xor     eax, eax
        mov     rcx, 0x1B1B1B1B1B1B1B1B
        cmp     rbx, rcx
        setne   dl
        or      al, dl
        mov     rcx, 0x2B2B2B2B2B2B2B2B
        cmp     rbp, rcx
        setne   dl
        shl     dl, 1
        or      al, dl
        mov     rcx, 0x3B3B3B3B3B3B3B3B
        cmp     rsi, rcx
        setne   dl
        shl     dl, 2
        or      al, dl
        mov     rcx, 0x4B4B4B4B4B4B4B4B
        cmp     rdi, rcx
        setne   dl
        shl     dl, 3
        or      al, dl
        mov     rcx, 0x5B5B5B5B5B5B5B5B
        cmp     r12, rcx
        setne   dl
        shl     dl, 4
        or      al, dl
        mov     rcx, 0x6B6B6B6B6B6B6B6B
        cmp     r13, rcx
        setne   dl
        shl     dl, 5
        or      al, dl
        mov     rcx, 0x7B7B7B7B7B7B7B7B
        cmp     r14, rcx
        setne   dl
        shl     dl, 6
        or      al, dl
        mov     rcx, 0x8B8B8B8B8B8B8B8B
        cmp     r15, rcx
        setne   dl
        shl     dl, 7
        or      al, dl
        // the XMM registers: bit 8 when any of them changed
        mov     rcx, 0x1B1B1B1B1B1B1B1B
        movq    rdx, xmm6
        cmp     rdx, rcx
        jne     1f
        movq    rdx, xmm14
        cmp     rdx, rcx
        jne     1f
        mov     rcx, 0x2B2B2B2B2B2B2B2B
        movq    rdx, xmm7
        cmp     rdx, rcx
        jne     1f
        movq    rdx, xmm15
        cmp     rdx, rcx
        jne     1f
        mov     rcx, 0x3B3B3B3B3B3B3B3B
        movq    rdx, xmm8
        cmp     rdx, rcx
        jne     1f
        mov     rcx, 0x4B4B4B4B4B4B4B4B
        movq    rdx, xmm9
        cmp     rdx, rcx
        jne     1f
        mov     rcx, 0x5B5B5B5B5B5B5B5B
        movq    rdx, xmm10
        cmp     rdx, rcx
        jne     1f
        mov     rcx, 0x6B6B6B6B6B6B6B6B
        movq    rdx, xmm11
        cmp     rdx, rcx
        jne     1f
        mov     rcx, 0x7B7B7B7B7B7B7B7B
        movq    rdx, xmm12
        cmp     rdx, rcx
        jne     1f
        mov     rcx, 0x8B8B8B8B8B8B8B8B
        movq    rdx, xmm13
        cmp     rdx, rcx
        je      2f
1:      or      eax, 0x100
2:      cmp     rsp, [rip + checked_rsp]
        je      3f
        or      eax, 0x10000
        mov     rsp, [rip + checked_rsp]
3:      movdqu  xmm6, [rsp + 0x20]
        movdqu  xmm7, [rsp + 0x30]
        movdqu  xmm8, [rsp + 0x40]
        movdqu  xmm9, [rsp + 0x50]
        movdqu  xmm10, [rsp + 0x60]
        movdqu  xmm11, [rsp + 0x70]
        movdqu  xmm12, [rsp + 0x80]
        movdqu  xmm13, [rsp + 0x90]
        movdqu  xmm14, [rsp + 0xA0]
        movdqu  xmm15, [rsp + 0xB0]
        add     rsp, 0xC8
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rdi
        pop     rsi
        pop     rbp
        pop     rbx
        ret

        .bss
        .p2align 3
checked_rsp:
        .quad   0
