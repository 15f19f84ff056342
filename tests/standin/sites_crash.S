// The game's code where it fails for real (sites_crash.cpp drives it): a
// write through a bad pointer, and the capture of the thread's context that
// the game's crash handling hands to its crash-report generator. Both load
// every general register but rsp with a mark of its own first (rcx excepted:
// it holds the bad address or the context record), so a crash report can be
// checked against them. Both carry unwind data, so the system's exception
// dispatch and a stack walk pass through them.

        .intel_syntax noprefix
        .text

.macro load_crash_marks
        movabs  rax, 0x1111111111111111
        movabs  rbx, 0x2222222222222222
        movabs  rdx, 0x4444444444444444
        movabs  rbp, 0x5555555555555555
        movabs  rsi, 0x6666666666666666
        movabs  rdi, 0x7777777777777777
        movabs  r8, 0x8888888888888888
        movabs  r9, 0x9999999999999999
        movabs  r10, 0xAAAAAAAAAAAAAAAA
        movabs  r11, 0xBBBBBBBBBBBBBBBB
        movabs  r12, 0xCCCCCCCCCCCCCCCC
        movabs  r13, 0xDDDDDDDDDDDDDDDD
        movabs  r14, 0xEEEEEEEEEEEEEEEE
        movabs  r15, 0x0F0F0F0F0F0F0F0F
.endm

.macro save_kept_registers
        push    rbp
        .seh_pushreg rbp
        push    rbx
        .seh_pushreg rbx
        push    rsi
        .seh_pushreg rsi
        push    rdi
        .seh_pushreg rdi
        push    r12
        .seh_pushreg r12
        push    r13
        .seh_pushreg r13
        push    r14
        .seh_pushreg r14
        push    r15
        .seh_pushreg r15
.endm

.macro restore_kept_registers
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rdi
        pop     rsi
        pop     rbx
        pop     rbp
.endm

// void standin_crash_fault(void): writes eax to address 0x10 (89 01 at
// standin_crash_fault_site); the access violation is the game's crash
        .globl  standin_crash_fault
        .globl  standin_crash_fault_site
        .p2align 4
        .seh_proc standin_crash_fault
standin_crash_fault:
        save_kept_registers
        sub     rsp, 0x28
        .seh_stackalloc 0x28
        .seh_endprologue
        load_crash_marks
        mov     ecx, 0x10
standin_crash_fault_site:
        mov     [rcx], eax
        add     rsp, 0x28
        restore_kept_registers
        ret
        .seh_endproc

// void standin_crash_capture(CONTEXT* out): the thread's context as it is at
// standin_crash_capture_site (its RIP), with the marks in its registers
        .globl  standin_crash_capture
        .globl  standin_crash_capture_site
        .p2align 4
        .seh_proc standin_crash_capture
standin_crash_capture:
        save_kept_registers
        sub     rsp, 0x28
        .seh_stackalloc 0x28
        .seh_endprologue
        load_crash_marks
        call    qword ptr [rip + __imp_RtlCaptureContext]
standin_crash_capture_site:
        add     rsp, 0x28
        restore_kept_registers
        ret
        .seh_endproc
