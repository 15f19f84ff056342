// The stand-in game's code at every place the add-on's signature scan looks
// for. Each function is the game's own routine for its job, written by hand
// so that its bytes are exactly what the add-on searches: the hooked
// instructions are whole, position-independent instructions, they run with
// rsp 16-byte aligned and 32 bytes of scratch home space above it, and no
// flags are live into them. Glue in C++ (sites_world.cpp, the sg_* routines)
// holds the world these routines work on.
//
// Jumps inside a stretch whose length the signature fixes are written as
// bytes; such a stretch ends in a fill of single-byte nops up to its target.

        .intel_syntax noprefix

// short conditional or plain jump with its displacement computed here
.macro jrel8 opcode, target
        .byte   \opcode
        .byte   \target - . - 1
.endm
// near jump (E9) or near conditional jump (0F 8x) to a label
.macro jmp32 target
        .byte   0xE9
        .long   \target - . - 4
.endm
.macro jcc32 opcode, target
        .byte   0x0F, \opcode
        .long   \target - . - 4
.endm
// pads with nops so that the next byte lies `distance` bytes behind `base`
.macro fill_to base, distance
        .if     (\base + \distance) - . < 0
        .error  "the code before this fill is longer than its signature allows"
        .endif
        .fill   (\base + \distance) - ., 1, 0x90
.endm
// call qword ptr [rax + disp32], disp32 form even for small slots
.macro call_slot32 slot
        .byte   0xFF, 0x90
        .long   \slot
.endm
// push rbx with a REX prefix: the game's usual prologue 40 53
.macro push_rbx_rex
        .byte   0x40, 0x53
.endm

// Offsets the game's objects use (the add-on learns them from this code).
        .set    CHARACTER_STATE, 64
        .set    AGENT_LINK, 200
        .set    CHARACTER_PROFILE, 448
        .set    CHARACTER_HEALTH, 456
        .set    CHARACTER_GEAR, 464
        .set    WEAPON_SET, 88
        .set    MOTION_SLOT, 0x40
        .set    PLAYER_SLOT, 0x28
        .set    OWNER_SLOT, 0x30
        .set    GUILD_SLOT, 0x18
        .set    BUILD_SLOT, 0x20
        .set    MEMBER_SLOT, 0x08
        .set    CONTENT_ROOT, 48
        .set    FACT_STRIDE, 0x68

        .text
        .p2align 4

// ---------------------------------------------------------------- render
// long standin_present(void* swap_chain, uint32_t sync_interval, uint32_t flags)
        .globl  standin_present
        .globl  standin_site_00
        .p2align 4
standin_present:
        push    rsi
        push    r12
        push    rbx
        sub     rsp, 0x20
        {load} mov     rbx, rcx
        {load} mov     r12d, edx
        {load} mov     esi, r8d
        {load} mov     rcx, rbx
        mov     rax, [rbx]              // the swap chain's function table
standin_site_00:
        {load} mov     r8d, esi
        {load} mov     edx, r12d
        call    qword ptr [rax + 0x40]  // Present
        add     rsp, 0x20
        pop     rbx
        pop     r12
        pop     rsi
        ret

// ---------------------------------------------------------------- agents
// void sg_agent_appears(game_agent* agent): a new agent enters the world;
// it is in the game's agent table before the code that announces it runs
        .globl  sg_agent_appears
        .globl  standin_site_01
        .p2align 4
sg_agent_appears:
        push    rbx
        sub     rsp, 0x20
        {load} mov     rbx, rcx
        call    sg_enter_world
standin_site_01:
        mov     rax, [rbx + 0x10]       // its character link
        test    rax, rax
        .byte   0x74, 0x30              // no character: nothing to enter
1:      cmp     dword ptr [rax], 1
        {load} mov     rcx, rbx
        call    sg_enter_world
        fill_to 1b, 0x30
        add     rsp, 0x20
        pop     rbx
        ret

// void sg_agent_leaves(void* world, removal* removal): removal+32 the agent
        .globl  sg_agent_leaves
        .globl  standin_site_02
        .p2align 4
sg_agent_leaves:
        push    rbx
        sub     rsp, 0x20
        {load} mov     rbx, rdx
standin_site_02:
        mov     rax, [rdx + 0x20]
        test    rax, rax
        .byte   0x74, 0x1E
1:      cmp     dword ptr [rax], 1
        {load} mov     rcx, rax
        call    sg_leave_world
        fill_to 1b, 0x1E
        add     rsp, 0x20
        pop     rbx
        ret

// void sg_server_tick(tick_ring* ring, uint32_t, uint32_t index, uint64_t tick)
        .globl  sg_server_tick
        .globl  standin_site_03
        .p2align 4
sg_server_tick:
        sub     rsp, 0x28
standin_site_03:
        cmp     r8d, [rcx + 0xDC]       // ring capacity
        jae     1f
        mov     [rcx + r8 * 8], r9
1:      add     rsp, 0x28
        ret

// void sg_change_target(target_holder* holder, game_agent* agent)
        .globl  sg_change_target
        .globl  standin_site_04
        .p2align 4
sg_change_target:
        push    rbx
        push    rsi
        sub     rsp, 0x28
        {load} mov     rbx, rcx
        {load} mov     rax, rdx
        mov     rsi, [rbx + 0x1C8]      // the target until now
standin_site_04:
        .byte   0x48, 0x89, 0x83        // mov [rbx + 0x1C8], rax
        .long   0x1C8
        {load} cmp     rax, rsi
        .byte   0x74, 0x2C              // the same target again
1:      lea     r8, [rbx + 0x10]
        {load} mov     rcx, rbx
        {load} mov     rdx, rax
        call    sg_target_changed
        fill_to 1b, 0x2C
        add     rsp, 0x28
        pop     rsi
        pop     rbx
        ret

// ---------------------------------------------------------------- buffs
// void sg_apply_buff(payload* p): payload +2 destination, +6 source
        .globl  sg_apply_buff
        .globl  standin_site_05
        .p2align 4
sg_apply_buff:
        push    rbx
        push    rsi
        sub     rsp, 0x68
        {load} mov     rsi, rcx
        movzx   ecx, word ptr [rsi + 2]
        call    sg_agent_by_id
        {load} mov     rbx, rsi
        {load} mov     rdx, rsi
        mov     r8d, [rsi + 10]         // skill id
        mov     r9d, [rsi + 23]         // duration argument
        movzx   ecx, word ptr [rsi + 6] // 0F B7 4E 06
        mov     [rsp + 0x20], ecx       // the source
        {load} mov     rcx, rax                // the destination agent
        mov     [rsp + 0x58], rbx
        call    sg_buff_applied
standin_site_05:
        mov     rbx, [rsp + 0x58]
        add     rsp, 0x68
        pop     rsi
        pop     rbx
        ret

// void sg_activate_buff(payload* p, buff_entry* entry): +10 duration
        .globl  sg_activate_buff
        .globl  standin_site_06
        .p2align 4
sg_activate_buff:
        push    rbx
        push    rbp
        push    rsi
        push    r14
        sub     rsp, 0x28
        {load} mov     rbx, rcx
        {load} mov     rsi, rdx
        {load} xor     r14d, r14d
        mov     eax, [rbx + 10]
standin_site_06:
        {load} mov     ebp, eax
        cmp     [rsi + 0x4C], r14d      // active flag
        .byte   0x74, 0x19              // inactive: activate it
1:      mov     [rsi + 0x40], ebp       // already active: only the duration
        jmp32   3f
        fill_to 1b, 0x19
        mov     word ptr [rsi + 0x4C], 1
        mov     [rsi + 0x40], ebp
        call    sg_now_ms
        mov     [rsi + 0x44], eax
3:      add     rsp, 0x28
        pop     r14
        pop     rsi
        pop     rbp
        pop     rbx
        ret

// void sg_reset_buff(payload* p, buff_entry* entry): +10 duration
        .globl  sg_reset_buff
        .globl  standin_site_07
        .p2align 4
sg_reset_buff:
        push    rbx
        push    rsi
        sub     rsp, 0x28
        {load} mov     rbx, rcx
        {load} mov     rsi, rdx
        test    rdx, rdx
        .byte   0x74, 0x24
1:
standin_site_07:
        add     rdx, 0x10
        cmp     dword ptr [rdx + 0x3C], 0   // 83 7A 3C 00: active
        mov     eax, [rbx + 10]
        mov     [rsi + 0x40], eax
        call    sg_now_ms
        mov     [rsi + 0x44], eax
        fill_to 1b, 0x24
        add     rsp, 0x28
        pop     rsi
        pop     rbx
        ret

// void sg_change_buff(payload* p, buff_entry* entry): +10 new duration
        .globl  sg_change_buff
        .globl  standin_site_08
        .p2align 4
sg_change_buff:
        push    rbx
        push    rdi
        sub     rsp, 0x28
        {load} mov     rbx, rdx
        mov     edi, [rcx + 10]
        test    rbx, rbx
        .byte   0x74, 0x35
1:
standin_site_08:
        mov     rax, [rbx + 0x10]
        mov     [rbx + 0x40], edi       // 89 7B 40: the new duration
        {load} mov     rcx, rbx
        call    sg_buff_touched
        fill_to 1b, 0x35
        add     rsp, 0x28
        pop     rdi
        pop     rbx
        ret

// void sg_remove_all_buffs(payload* p, buff_list* list): +10 skill id
        .globl  sg_remove_all_buffs
        .globl  standin_site_09
        .p2align 4
sg_remove_all_buffs:
        push    rsi
        push    rdi
        sub     rsp, 0x28
        {load} mov     rdi, rcx
        {load} mov     rsi, rdx
        test    rsi, rsi
        je      1f
standin_site_09:
        mov     rax, [rsi]              // the list's function table
        {load} mov     rcx, rsi
        call    qword ptr [rax + 0x40]  // drop expired entries
        mov     r8d, [rdi + 0x0A]
        {load} mov     rcx, rsi
        {load} mov     edx, r8d
        call    sg_remove_skill_entries
1:      add     rsp, 0x28
        pop     rdi
        pop     rsi
        ret

// void sg_remove_buff(payload* p, buff_list* list, uint32_t index)
        .globl  sg_remove_buff
        .globl  standin_site_10
        .p2align 4
sg_remove_buff:
        push    rbx
        sub     rsp, 0x20
        {load} mov     rbx, rcx
        mov     rax, [rdx + 0x28]       // the entry array (24-byte slots)
        {load} mov     r8d, r8d
        lea     r8, [r8 + r8 * 2]
standin_site_10:
        mov     rdx, [rax + r8 * 8 + 8] // 4A 8B 54 C0 08
        test    rdx, rdx
        .byte   0x74, 0x08
1:      .byte   0xC7, 0x42, 0x4C, 0, 0, 0, 0   // mov dword [rdx + 0x4C], 0
        nop
        fill_to 1b, 0x08
        add     rsp, 0x20
        pop     rbx
        ret

// ---------------------------------------------------------------- combat
// void sg_set_combat_state(character* c, uint64_t entering)
        .globl  sg_set_combat_state
        .globl  standin_site_11
        .p2align 4
sg_set_combat_state:
        sub     rsp, 0x28
standin_site_11:
        mov     [rsp + 0x30], rcx
        test    rdx, rdx
        .byte   0x74, 0x09
        // or dword [rcx + state - 3], 0x20000001: bit 5 of the state byte
        // (in combat) and the engaged bit of the byte three below it
        .byte   0x81, 0x49, CHARACTER_STATE - 3, 0x01, 0x00, 0x00, 0x20
        .byte   0xEB, 0x08
        .byte   0x48, 0x83, 0xA1        // and qword [rcx + state], ~0x20
        .long   CHARACTER_STATE
        .byte   0xDF
        add     rsp, 0x28
        ret

// void sg_local_combat_result(local_record* r, uint32_t* out)
        .globl  sg_local_combat_result
        .globl  standin_site_12
        .p2align 4
sg_local_combat_result:
        push    rbx
        push    rdi
        sub     rsp, 0x28
        {load} mov     rbx, rcx
        {load} mov     rdi, rdx
standin_site_12:
        mov     dword ptr [rdi], 0x2B
        mov     rax, [rbx + 0x08]
        {load} mov     rcx, rbx
        {load} mov     rdx, rax
        call    sg_local_result_done
        add     rsp, 0x28
        pop     rdi
        pop     rbx
        ret

// ---------------------------------------------------------------- effects
// void sg_effect_start(payload* p)
        .globl  sg_effect_start
        .globl  standin_site_13
        .p2align 4
sg_effect_start:
        push    rbp
        push    rsi
        push    r14
        sub     rsp, 0x80
        {load} mov     rbp, rsp
        {load} mov     rsi, rcx
        {load} xor     r14d, r14d
standin_site_13:
        movzx   eax, word ptr [rsi]
        mov     [rbp + 0x67], r14
        test    ax, ax
        je      1f
        {load} mov     rcx, rsi
        call    sg_effect_started
1:      add     rsp, 0x80
        pop     r14
        pop     rsi
        pop     rbp
        ret

// void sg_effect_end(payload* p): +2 the effect's instance
        .globl  sg_effect_end
        .globl  standin_site_14
        .p2align 4
sg_effect_end:
        push    rbx
        push    rdi
        sub     rsp, 0x28
        {load} mov     rdi, rcx
        call    sg_effect_table
standin_site_14:
        mov     edx, [rdi + 2]
        {load} mov     rcx, rax
        {load} mov     rbx, rax
        call    sg_effect_remove
        add     rsp, 0x28
        pop     rdi
        pop     rbx
        ret

// ---------------------------------------------------------------- skills
// void sg_record_cast(cast* c, float seconds): c+24 -> skill, skill+20 index
        .globl  sg_record_cast
        .globl  standin_site_15
        .p2align 4
sg_record_cast:
        push    rbx
        sub     rsp, 0x40
        movaps  [rsp + 0x30], xmm6
        {load} mov     rbx, rcx
        movaps  xmm6, xmm1
standin_site_15:
        xorps   xmm0, xmm0
        {load} mov     rcx, rbx
        {load} xor     edx, edx
        comiss  xmm0, xmm6
        .byte   0x72, 0x20              // a positive cast time
1:      mov     dword ptr [rbx + 0x30], 0
        jmp32   3f
        fill_to 1b, 0x20
        movss   [rbx + 0x30], xmm6
        call    sg_cast_recorded
3:      movaps  xmm6, [rsp + 0x30]
        add     rsp, 0x40
        pop     rbx
        ret

// void sg_npc_tick_message(payload* p): +6 and +10
        .globl  sg_npc_tick_message
        .globl  standin_site_16
        .p2align 4
sg_npc_tick_message:
        push    rbx
        push    rdi
        sub     rsp, 0x28
        {load} mov     rdi, rcx
standin_site_16:
        mov     ecx, [rdi + 6]
        mov     rbx, [rdi + 0x0A]
        call    sg_npc_ticked
        add     rsp, 0x28
        pop     rdi
        pop     rbx
        ret

// void sg_team_change(payload* p, character* c): +10 the new team
        .globl  sg_team_change
        .globl  standin_site_17
        .p2align 4
sg_team_change:
        push    rbx
        push    rsi
        sub     rsp, 0x28
standin_site_17:
        {load} mov     rbx, rcx
        {load} mov     rsi, rdx
1:      movzx   eax, word ptr [rbx + 0x0A]
        mov     [rsp + 0x20], eax
        {load} mov     rcx, rsi
        {load} mov     edx, eax
        fill_to 1b, 27
        cmp     dword ptr [rbx + 6], 0
        .byte   0x74, 0x1D              // a team message for someone else
2:      mov     eax, [rsp + 0x20]
        .byte   0x66, 0x89, 0x86        // mov [rsi + state + 296], ax
        .long   CHARACTER_STATE + 296
        fill_to 2b, 0x1D
        add     rsp, 0x28
        pop     rsi
        pop     rbx
        ret

// void sg_set_language(settings* s, uint64_t language)
        .globl  sg_set_language
        .globl  standin_site_18
        .p2align 4
sg_set_language:
        push    rsi
        push    r14
        sub     rsp, 0x28
        {load} mov     r14, rdx
standin_site_18:
        {load} mov     rsi, rcx
        cmp     r14, 6
        .byte   0x72, 0x19
1:      {load} xor     r14d, r14d              // unknown language: the first
        fill_to 1b, 0x19
        mov     [rsi + 0x10], r14
        add     rsp, 0x28
        pop     r14
        pop     rsi
        ret

// uint64_t sg_skill_timing_request(timing_block* b, void** definition, uint32_t pass)
        .globl  sg_skill_timing_request
        .globl  standin_site_19
        .p2align 4
sg_skill_timing_request:
        push    rdi
        push    rbx
        sub     rsp, 0x28
        {load} mov     rdi, rcx
        mov     [rdi + 8], rdx          // the definition asked about
        mov     [rdi + 0x10], r8
        {load} mov     rax, rdx
        lea     r9, [rip + sg_build_timing_record]
        {load} mov     rcx, rax
        call    r9
standin_site_19:
        mov     [rdi + 0x38], rax
        mov     rcx, [rdi + 8]
        {load} mov     rdx, rdi
        {load} mov     r8, rax
        call    sg_fill_timing_block
        add     rsp, 0x28
        pop     rbx
        pop     rdi
        ret

// void sg_swap_weapons(weapon_object* o, uint32_t set): o+112 the character
        .globl  sg_swap_weapons
        .globl  standin_site_20
        .p2align 4
sg_swap_weapons:
        push    rbx
        push    rdi
        sub     rsp, 0x28
standin_site_20:
        {load} mov     edi, edx
        {load} mov     rbx, rcx
        cmp     edx, 0x0B
        .byte   0x75, 0x0F
1:      mov     r8d, 3                  // 41 B8: the stowed set
        jmp32   3f
        fill_to 1b, 0x0F
        {load} mov     r8d, edi
3:      mov     rcx, [rbx + 0x70]
        {load} mov     edx, r8d
        call    sg_weapons_swapped
        add     rsp, 0x28
        pop     rdi
        pop     rbx
        ret

// void sg_map_level_message(payload* p): +2 the level
        .globl  sg_map_level_message
        .globl  standin_site_21
        .p2align 4
sg_map_level_message:
        push    rdi
        push    rsi
        sub     rsp, 0x58
        {load} mov     rsi, rcx
        {load} xor     edi, edi
        cmp     dword ptr [rsi + 2], 0
        setne   dil
standin_site_21:
        lea     r8, [rsp + 0x48]
        mov     edx, [rsi + 2]
        {load} mov     ecx, edi
        call    sg_map_level_set
        add     rsp, 0x58
        pop     rsi
        pop     rdi
        ret

// ---------------------------------------------------------------- messages
// void sg_dispatch_message(message* m, void* payload): the game connection's
// dispatcher; the second one below serves the map connection
        .globl  sg_dispatch_message
        .globl  standin_site_22
        .p2align 4
sg_dispatch_message:
        push    rbp
        push    rbx
        push    rsi
        push    rdi
        sub     rsp, 0x38
        lea     rbp, [rsp + 0x40]
        {load} mov     rbx, rcx
        mov     [rbp - 0x18], rdx       // the payload
        mov     rcx, [rbx + 0x48]
standin_site_22:
        mov     edx, [rcx + 0x10]
        test    edx, edx
        je      1f
        {load} mov     rcx, rbx
        mov     r8, [rbp - 0x18]
        call    sg_route_message
1:      add     rsp, 0x38
        pop     rdi
        pop     rsi
        pop     rbx
        pop     rbp
        ret

        .globl  sg_dispatch_map_message
        .globl  standin_site_23
        .p2align 4
sg_dispatch_map_message:
        push    rbp
        push    rbx
        push    rsi
        push    rdi
        sub     rsp, 0x38
        lea     rbp, [rsp + 0x40]
        {load} mov     rbx, rcx
        mov     [rbp - 0x18], rdx
        mov     rcx, [rbx + 0x48]
standin_site_23:
        mov     edx, [rcx + 0x10]
        test    edx, edx
        je      1f
        {load} mov     rcx, rbx
        mov     r8, [rbp - 0x18]
        call    sg_route_message
1:      add     rsp, 0x38
        pop     rdi
        pop     rsi
        pop     rbx
        pop     rbp
        ret

// void sg_coded_message(connection* c, void* payload)
        .globl  sg_coded_message
        .globl  standin_site_24
        .p2align 4
sg_coded_message:
        push    rbx
        push    rsi
        sub     rsp, 0x28
        {load} mov     rbx, rcx
        {load} mov     rsi, rdx
standin_site_24:
        .byte   0x48, 0x8D, 0x93        // lea rdx, [rbx + 0x120]
        .long   0x120
        .byte   0x8B, 0x8B              // mov ecx, [rbx + 0x110]
        .long   0x110
        test    byte ptr [rbx], 4       // coded messages enabled
        jcc32   0x84, 1f
        {load} mov     r8, rsi
        call    sg_coded_dispatch
1:      add     rsp, 0x28
        pop     rsi
        pop     rbx
        ret

// void sg_set_ui_state(ui* u, uint64_t state)
        .globl  sg_set_ui_state
        .globl  standin_site_25
        .p2align 4
sg_set_ui_state:
        push    rbp
        push    rbx
        sub     rsp, 0x28
        {load} mov     rbx, rcx
        {load} mov     ebp, edx
standin_site_25:
        {load} mov     ecx, ebp
        sub     ecx, 3
        .byte   0x74, 0x0F              // state 3: the map is open
1:      mov     dword ptr [rbx + 4], 0
        jmp32   3f
        fill_to 1b, 0x0F
        mov     dword ptr [rbx + 4], 1
3:      mov     [rbx], ebp
        add     rsp, 0x28
        pop     rbx
        pop     rbp
        ret

// void sg_server_time_message(payload* p): +2 seconds since 2001
        .globl  sg_server_time_message
        .globl  standin_site_26
        .p2align 4
sg_server_time_message:
        push    rbx
        sub     rsp, 0x20
        {load} mov     rbx, rcx
        call    sg_clock_object
standin_site_26:
        {load} xor     edx, edx
        test    rax, rax
        lea     rcx, [rax - 8]
        cmove   rcx, rdx
        mov     edx, [rbx + 2]
        call    sg_server_time_set
        add     rsp, 0x20
        pop     rbx
        ret

// ---------------------------------------------------------------- frame and tick
// void sg_frame_start(frame* f): +0x74 state (13: paused), +0x78 frames
        .globl  sg_frame_start
        .globl  standin_site_27
        .p2align 4
sg_frame_start:
        push    rsi
        sub     rsp, 0x20
        {load} mov     rsi, rcx
standin_site_27:
        mov     eax, [rsi + 0x74]
#ifdef STANDIN_WITHOUT_FRAME_SITE
        .byte   0x3D, 0x0D, 0, 0, 0     // cmp eax, 13 in its long form
#else
        cmp     eax, 0x0D
#endif
        .byte   0x74, 0x09
1:      inc     dword ptr [rsi + 0x78]
        call    sg_frame_begun
        fill_to 1b, 0x09
        add     rsp, 0x20
        pop     rsi
        ret

// void sg_game_tick(world* w): +0x90 the tick number
        .globl  sg_game_tick
        .globl  standin_site_28
        .p2align 4
sg_game_tick:
        push    rsi
        sub     rsp, 0x30
        {load} mov     rsi, rcx
        mov     rax, [rsi + 0x90]
standin_site_28:
        lea     rcx, [rsi + 0x98]
        mov     [rsp + 0x20], rax
        call    sg_tick_world
        add     rsp, 0x30
        pop     rsi
        ret

// void sg_marker_pass(marker* m): +40 bit 8 while shown
        .globl  sg_marker_pass
        .globl  standin_site_29
        .p2align 4
sg_marker_pass:
        sub     rsp, 0x28
standin_site_29:
        test    dword ptr [rcx + 0x28], 0x100
        je      1f
        call    sg_marker_shown
1:      add     rsp, 0x28
        ret

// void sg_reward_message(payload* p)
        .globl  sg_reward_message
        .globl  standin_site_30
        .p2align 4
sg_reward_message:
        sub     rsp, 0x28
        {load} mov     rdx, rcx
        lea     rcx, [rip + sg_reward_box]
standin_site_30:
        add     rdx, 2
        add     rcx, 0x48
        call    sg_reward_store
        add     rsp, 0x28
        ret

// void sg_show_floating_text(text_view* v, floating_text* t): t+44 0xFFFF hides it
        .globl  sg_show_floating_text
        .globl  standin_site_31
        .p2align 4
sg_show_floating_text:
        push    r14
        push    rbx
        sub     rsp, 0x28
        {load} mov     r14, rcx
        {load} mov     rbx, rdx
standin_site_31:
        {load} mov     rcx, rbx
        {load} mov     rdx, rbx
        {load} xor     eax, eax
        cmp     word ptr [rbx + 0x2C], -1
        sete    al
        nop
        test    eax, eax
        .byte   0x75, 0x19              // hidden: not shown
1:      mov     rax, [r14]
        {load} mov     rcx, r14
        {load} mov     rdx, rbx
        call    qword ptr [rax + 0x10]  // show it
        fill_to 1b, 0x19
        add     rsp, 0x28
        pop     rbx
        pop     r14
        ret

// void sg_map_message(payload* p): +6 map id (30 bits)
        .globl  sg_map_message
        .globl  standin_site_32
        .p2align 4
sg_map_message:
        push    rbx
        push    rsi
        sub     rsp, 0x28
        {load} mov     rsi, rcx
        lea     rbx, [rip + sg_map_state]
        mov     eax, [rsi + 6]
        and     eax, 0x3FFFFFFF
standin_site_32:
        .byte   0x89, 0x83              // mov [rbx + 0x10], eax
        .long   0x10
        {load} mov     rcx, rsi
        call    sg_map_changed
        add     rsp, 0x28
        pop     rsi
        pop     rbx
        ret

// ---------------------------------------------------------------- failure paths
// void standin_write_crash_report(void* thread_context, uint32_t kind)
        .globl  standin_write_crash_report
        .globl  standin_site_33
        .p2align 4
standin_write_crash_report:
        push    rsi
        push    rdi
        sub     rsp, 0x28
        {load} mov     rdi, rcx
        {load} mov     esi, edx
standin_site_33:
        test    esi, 0xFFFFFFFD
        jcc32   0x85, 1f
        {load} mov     rcx, rdi
        call    sg_crash_note
1:      add     rsp, 0x28
        pop     rdi
        pop     rsi
        ret

// void standin_report_assertion(const char* text, const char* file, uint32_t line)
        .globl  standin_report_assertion
        .globl  standin_site_34
        .p2align 4
standin_report_assertion:
        push    rbx
        push    rsi
        push    rdi
        sub     rsp, 0x90
        {load} mov     rdi, rcx
        {load} mov     rbx, rdx
        {load} mov     esi, r8d
        mov     qword ptr [rsp + 0x80], 0
standin_site_34:
        {load} mov     edx, esi
        {load} xor     r8d, r8d
        test    rbx, rbx
        cmovne  r8, rbx
        mov     rax, [rsp + 0x80]
        {load} mov     rcx, rdi
        {load} mov     r9, rax
        call    sg_assertion_noted
        add     rsp, 0x90
        pop     rdi
        pop     rsi
        pop     rbx
        ret

// long standin_unhandled_exception(EXCEPTION_POINTERS* p)
        .globl  standin_unhandled_exception
        .globl  standin_site_35
        .p2align 4
standin_unhandled_exception:
        push    rbx
        push    rsi
        sub     rsp, 0x28
        {load} mov     rsi, rcx
        mov     rax, [rcx]
        mov     ebx, [rax]              // the exception code
standin_site_35:
        cmp     ebx, 0x80000003
        je      1f
        {load} mov     rcx, rsi
        {load} mov     edx, ebx
        call    sg_exception_seen
1:      {load} xor     eax, eax
        add     rsp, 0x28
        pop     rsi
        pop     rbx
        ret

// void sg_fatal_shutdown(uint32_t kind, const char* reason, const char* file)
        .globl  sg_fatal_shutdown
        .globl  standin_site_36
        .p2align 4
sg_fatal_shutdown:
        push    rbx
        sub     rsp, 0x20
standin_site_36:
        {load} mov     ebx, ecx
        cmp     ecx, 5
        jcc32   0x85, 1f
        {load} mov     ecx, ebx
        call    sg_shutdown_noted
1:      add     rsp, 0x20
        pop     rbx
        ret

// void sg_game_ends(world* w, void* threads)
        .globl  sg_game_ends
        .globl  standin_site_37
        .p2align 4
sg_game_ends:
        push    rbx
        sub     rsp, 0x20
standin_site_37:
        mov     [rsp + 0x38], rdx
        {load} mov     rbx, rcx
        {load} mov     rax, rdx
        test    rdx, rdx
        .byte   0x74, 0x0A
1:      mov     rcx, [rbx]
        call    sg_world_stop
        fill_to 1b, 0x0A
        add     rsp, 0x20
        pop     rbx
        ret

// ---------------------------------------------------------------- game functions
// game_agent* sg_find_agent(uint32_t instance_id)
        .globl  sg_find_agent
        .p2align 4
sg_find_agent:
        push_rbx_rex
        sub     rsp, 0x20
        {load} mov     ebx, ecx
        cmp     ecx, 0x800
        jae     2f
        call    sg_agent_slots
        mov     rax, [rax + rbx * 8]    // 48 8B 04 D8
        test    rax, rax
        .byte   0x74, 0x0A
1:      cmp     [rax + 0x38], rax       // the self link of a live agent
        .byte   0x74, 0x04
        {load} xor     eax, eax
        fill_to 1b, 0x0A
        add     rsp, 0x20
        pop     rbx
        ret
2:      {load} xor     eax, eax
        add     rsp, 0x20
        pop     rbx
        ret

// void sg_owner_player(holder* h, void** out): h+32 a character, its player
        .globl  sg_owner_player
        .p2align 4
sg_owner_player:
        push    rbx
        sub     rsp, 0x20
        {load} mov     rbx, rdx
        mov     rcx, [rcx + 0x20]
        test    rcx, rcx
        .byte   0x74, 0x0E
1:      mov     rax, [rcx]
        call_slot32 PLAYER_SLOT
        mov     [rbx], rax
        fill_to 1b, 0x0E
        add     rsp, 0x20
        pop     rbx
        ret

// uint64_t sg_worker_start(void* context): a game thread waits for the game,
// registers itself and fetches the game context
        .globl  sg_worker_start
        .p2align 4
sg_worker_start:
        push    rbp
        push    r14
        push    rbx
        sub     rsp, 0x20
        {load} mov     r14, rcx
        {load} xor     ebp, ebp
1:      call    sg_game_ready
        fill_to 1b, (0x1C-2)
        test    eax, eax
        .byte   0x75, 0xE2              // not ready yet
        {load} xor     eax, eax
        {load} cmp     r14, rbp
        {load} mov     rcx, r14
        {load} mov     rdx, rbp
        nop
        call    sg_register_thread
        call    sg_get_context
        add     rsp, 0x20
        pop     rbx
        pop     r14
        pop     rbp
        ret

// void* sg_member_account(member_list* l, player* p)
        .globl  sg_member_account
        .p2align 4
sg_member_account:
        push    rbx
        push    rdi
        sub     rsp, 0x38
        {load} mov     rdi, rdx
        {load} mov     rbx, rcx
        mov     rax, [rbx]
        {load} mov     rcx, rbx
        call_slot32 MEMBER_SLOT
        {load} mov     rbx, rax
        {load} mov     rcx, rdi
        nop
        nop
        nop
        test    rax, rax
        .byte   0x74, 0x4F
1:      mov     [rsp + 0x30], rdi
        call    sg_member_list
        {load} mov     rcx, rbx
        call    sg_account_of
        fill_to 1b, 0x4F
        add     rsp, 0x38
        pop     rdi
        pop     rbx
        ret

// uint64_t sg_member_in_party(member* m)
        .globl  sg_member_in_party
        .p2align 4
sg_member_in_party:
        push_rbx_rex
        sub     rsp, 0x20
        {load} mov     rbx, rcx
        mov     rax, [rcx + 0x280]      // the account name's first characters
        {load} mov     rdx, rax
        test    rax, rax
        .byte   0x74, 0x09
1:      {load} mov     rcx, rbx
        call    sg_party_test
        nop
        fill_to 1b, 0x09
        add     rsp, 0x20
        pop     rbx
        ret

// uint64_t sg_squad_size(uint32_t any)
        .globl  sg_squad_size
        .p2align 4
sg_squad_size:
        push    r14
        sub     rsp, 0x40
        {load} xor     r14d, r14d
        test    ecx, ecx
        je      1f
        .byte   0xEB, 0x05
1:      mov     [rsp + 0x3C], r14d
        call    sg_get_squad
        test    rax, rax
        je      2f
        movsxd  rax, dword ptr [rax + 144]
2:      add     rsp, 0x40
        pop     r14
        ret

// const wchar_t* sg_wide_name(object* o): o+8 its name, "" when none
        .globl  sg_wide_name
        .p2align 4
sg_wide_name:
        push_rbx_rex
        sub     rsp, 0x20
        {load} mov     rbx, rcx
        lea     rcx, [rip + sg_empty_text]
        mov     rax, [rbx + 8]
        test    rax, rax
        cmovne  rcx, rax
        add     rsp, 0x20
        pop     rbx
        {load} mov     rax, rcx
        ret

// uint32_t sg_count_list(node** list): the length of a linked list
        .globl  sg_count_list
        .p2align 4
sg_count_list:
        mov     [rsp + 0x10], rbx
        push    rsi
        mov     [rsp + 0x20], rdi
        sub     rsp, 0x20
        {load} mov     rdi, rcx
        {load} xor     esi, esi
        mov     rbx, [rdi]
        test    rbx, rbx
        .byte   0x74, 0x4D
1:      inc     esi
        mov     rbx, [rbx]
        test    rbx, rbx
        .byte   0x75, 0xF6
        fill_to 1b, 0x4D
        {load} mov     eax, esi
        add     rsp, 0x20
        mov     rdi, [rsp + 0x18]
        pop     rsi
        mov     rbx, [rsp + 0x10]
        ret

// content* sg_content_lookup_alt(tables* t, uint32_t type, uint32_t id)
        .globl  sg_content_lookup_alt
        .p2align 4
sg_content_lookup_alt:
        mov     [rsp + 0x10], rbx
        sub     rsp, 0x28
        {load} mov     ebx, edx
        {load} mov     eax, r8d
        {load} mov     r8d, edx
        shl     r8d, 22
        and     eax, 0x3FFFFF
        {load} or      r8d, eax                // the content key
        {load} mov     edx, ebx
        call    sg_content_find
        mov     rbx, [rsp + 0x38]
        add     rsp, 0x28
        ret

// content* sg_content_lookup(tables* t, uint32_t type, uint32_t id)
        .globl  sg_content_lookup
        .p2align 4
sg_content_lookup:
        mov     [rsp + 0x10], rbx
        sub     rsp, 0x28
        {load} mov     ebx, edx
        {load} mov     eax, r8d
        {load} mov     r8d, edx
        shl     r8d, 22
        and     eax, 0x3FFFFF
        {load} or      r8d, eax
        {load} mov     edx, ebx
        call    sg_content_find
        mov     rbx, [rsp + 0x38]
        add     rsp, 0x28
        ret

// uint64_t sg_pick_pair(pair_object* o, uint32_t n)
        .globl  sg_pick_pair
        .p2align 4
sg_pick_pair:
        mov     [rsp + 0x10], rbx
        push    rsi
        sub     rsp, 0x20
        {load} mov     esi, edx
        {load} mov     rbx, rcx
        mov     rcx, [rbx + 8]
        cmp     esi, 2
        jcc32   0x82, 1f
        mov     rcx, [rbx + 0x10]
1:      {load} mov     rax, rcx
        add     rsp, 0x20
        pop     rsi
        mov     rbx, [rsp + 0x10]
        ret

// float sg_item_multiplier(item_definition* d, uint32_t kind, uint32_t level)
        .globl  sg_item_multiplier
        .p2align 4
sg_item_multiplier:
        mov     [rsp + 8], rbx
        sub     rsp, 0x28
        {load} mov     ebx, r8d
        cmp     edx, 0
        .byte   0x7E, 0x0E
1:      mov     eax, 5
        {load} mov     edx, eax        // r8d still holds the level
        call    sg_item_scale
        .byte   0xEB, 0x05
        fill_to 1b, 0x0E
        call    sg_item_unit
        mov     rbx, [rsp + 0x30]
        add     rsp, 0x28
        ret

// uint64_t sg_first_cast_timing(timing_block* b, void* definition): asks the
// game for a skill's timing
        .globl  sg_first_cast_timing
        .p2align 4
sg_first_cast_timing:
        sub     rsp, 0x78
        {load} mov     rax, rdx
        xor     r8d, r8d
        test    rax, rax
        .byte   0x74, 0x14
1:      lea     rdx, [rsp + 0x30]
        mov     [rsp + 0x30], rax
        call    sg_skill_timing_request
        nop
        nop
        nop
        nop
        nop
        fill_to 1b, 0x14
        add     rsp, 0x78
        ret

// void* sg_content_text_key(uint32_t text_id, uint32_t flags): the key of a
// content text, by the text id a content record carries at +52
        .globl  sg_content_text_key
        .p2align 4
sg_content_text_key:
        mov     [rsp + 0x10], edx
        .byte   0x4C, 0x89, 0x44, 0x24, 0x18    // mov [rsp + 0x18], r8
        push    rdi
        sub     rsp, 0x20
        mov     [rsp + 0x30], ecx       // the text id, in its home slot
        lea     rdi, [rip + sg_text_tables]
        mov     r8d, 1
        mov     rcx, [rdi + 8]          // the table of the texts
        mov     edx, [rsp + 0x30]
        mov     r8d, [rsp + 0x38]
        call    sg_text_key_of          // (table, text id, flags)
        add     rsp, 0x20
        pop     rdi
        ret

// void* sg_request_text(text_key* k, completion c, void* context)
        .globl  sg_request_text
        .p2align 4
sg_request_text:
        mov     [rsp + 0x10], rbp
        mov     [rsp + 0x18], rsi
        push    rdi
        sub     rsp, 0x20
        {load} mov     rdi, rcx
        {load} mov     rbp, rdx
        {load} mov     rsi, r8
        mov     eax, [rcx]
        btr     eax, 0x0F
        cmp     eax, 0x100
        .byte   0x72, 0x4C              // a key of the base tables
1:      mov     r9d, 1
        jmp32   3f
        fill_to 1b, 0x4C
        {load} xor     r9d, r9d
3:      {load} mov     rcx, rdi
        {load} mov     rdx, rbp
        {load} mov     r8, rsi
        call    sg_text_request_queue
        add     rsp, 0x20
        pop     rdi
        mov     rbp, [rsp + 0x10]
        mov     rsi, [rsp + 0x18]
        ret

// void sg_report_build(report* r)
        .globl  sg_report_build
        .p2align 4
sg_report_build:
        push    rbp
        push    rsi
        sub     rsp, 0x48
        {load} mov     rbp, rsp
        {load} mov     rsi, rcx
        mov     dword ptr [rbp + 0x30], 1
        call    sg_build_number
        mov     edx, [rbp + 0x30]
        {load} mov     r8d, eax
        {load} mov     rcx, rsi
        call    sg_build_reported
        add     rsp, 0x48
        pop     rsi
        pop     rbp
        ret

// uint64_t sg_ping(uint64_t* ping, uint64_t* samples): the mean of the last ten
        .globl  sg_ping
        .p2align 4
sg_ping:
        {load} xor     eax, eax
        lea     r9, [rip + sg_ping_samples]
        {load} xor     r8d, r8d
1:      add     eax, [r9]
        inc     r8d
        add     r9, 4
        cmp     r8d, 0x0A
        jrel8   0x72, 1b
        {load} mov     r10, rdx
        {load} xor     edx, edx
        div     r8d
        mov     [rcx], rax
        mov     qword ptr [r10], 10
        mov     eax, 1
        ret

// uint64_t sg_frame_rate(uint32_t window, uint32_t kind)
        .globl  sg_frame_rate
        .p2align 4
sg_frame_rate:
        mov     [rsp + 0x10], rsi
        push    rdi
        sub     rsp, 0x20
        mov     [rsp + 0x30], rbx
        {load} mov     esi, ecx
        {load} mov     edi, edx
        call    sg_frame_flags
        test    al, 1
        .byte   0x74, 0x17              // no frames counted yet
1:      {load} xor     ebx, ebx
        {load} mov     ecx, esi
        {load} mov     edx, edi
        call    sg_frames_per_second
        jmp32   3f
        fill_to 1b, 0x17
        {load} xor     eax, eax
3:      mov     rbx, [rsp + 0x30]
        add     rsp, 0x20
        pop     rdi
        mov     rsi, [rsp + 0x10]
        ret

// character* sg_find_owned(character** list, character* owner)
        .globl  sg_find_owned
        .p2align 4
sg_find_owned:
        push    rbx
        push    rsi
        push    rdi
        sub     rsp, 0x20
        {load} mov     rdi, rcx
        {load} mov     rbx, rdx
        {load} xor     esi, esi
1:      nop
        nop
        cmp     esi, 0x40
        jrel8   0x73, 4f
        mov     rcx, [rdi + rsi * 8]
        inc     esi
        test    rcx, rcx
        jrel8   0x74, 4f
        mov     rax, [rcx]
        call_slot32 OWNER_SLOT
        {load} cmp     rax, rbx
        jrel8   0x75, 1b
        .byte   0x48, 0x3B, 0x9F        // cmp rbx, [rdi + 0x200]: the list's own owner
        .long   0x200
        {load} mov     rax, rcx
        jmp     5f
4:      {load} xor     eax, eax
5:      add     rsp, 0x20
        pop     rdi
        pop     rsi
        pop     rbx
        ret

// content_root* sg_content_root(game_context* c, request* r)
        .globl  sg_content_root
        .p2align 4
sg_content_root:
        push    rsi
        push    rdi
        sub     rsp, 0x28
        {load} mov     rsi, rdx
        .byte   0x48, 0x8B, 0x81        // mov rax, [rcx + content root]
        .long   CONTENT_ROOT
        {load} mov     rdx, rsi
        {load} mov     rcx, rax
        cmp     byte ptr [rsi + 6], 0
        {load} mov     rdi, rax
        .byte   0x74, 0x0D
1:      lea     rcx, [rdi + 8]
        call    sg_content_prefetch
        fill_to 1b, 0x0D
        {load} mov     rax, rdi
        add     rsp, 0x28
        pop     rdi
        pop     rsi
        ret

// void* sg_profession_text_key(uint64_t profession, options* o)
        .globl  sg_profession_text_key
        .p2align 4
sg_profession_text_key:
        push_rbx_rex
        sub     rsp, 0x20
        {load} mov     rbx, rcx
        {load} xor     r8d, r8d
        test    rdx, rdx
        je      2f
        test    byte ptr [rdx + 0x38], 1
        .byte   0x74, 0x17              // no specialisation asked for
1:      mov     eax, [rdx + 0x3C]
        {load} mov     r8d, eax
        fill_to 1b, 0x17
2:      {load} mov     ecx, ebx
        {load} mov     edx, r8d
        call    sg_profession_key
        add     rsp, 0x20
        pop     rbx
        ret

// The game's level tables: ten of one shape, the last four the level curves.
.macro level_table index
        .globl  sg_level_table_\index
        .p2align 4
sg_level_table_\index:
        push_rbx_rex
        sub     rsp, 0x20
        {load} mov     ebx, ecx
        cmp     ecx, 0x65
        .byte   0x72, 0x19              // levels 0 to 100
1:      mov     ebx, 100
        fill_to 1b, 0x19
        {load} mov     ecx, ebx
        mov     edx, \index
        call    sg_level_value
        add     rsp, 0x20
        pop     rbx
        ret
.endm
        level_table 0
        level_table 1
        level_table 2
        level_table 3
        level_table 4
        level_table 5
        level_table 6
        level_table 7
        level_table 8
        level_table 9

// uint32_t sg_check_attitude(character* c): c + agent link holds the attitude
        .globl  sg_check_attitude
        .p2align 4
sg_check_attitude:
        push    rbx
        sub     rsp, 0x20
        .byte   0x83, 0xB9              // cmp dword [rcx + agent link], 4
        .long   AGENT_LINK
        .byte   0x04
        {load} mov     rbx, rcx
        .byte   0x7C, 0x25              // friendly or worse
1:      mov     eax, 1
        fill_to 1b, 0x25
        add     rsp, 0x20
        pop     rbx
        ret

// void sg_reset_character(character* c, uint32_t keep_gear_block)
        .globl  sg_reset_character
        .p2align 4
sg_reset_character:
        push    rbx
        sub     rsp, 0x20
        {load} mov     rbx, rcx
        .irp    off, CHARACTER_PROFILE, 472, CHARACTER_HEALTH, CHARACTER_GEAR, 320, 328, 336
        .byte   0x48, 0xC7, 0x81        // mov qword [rcx + off], 0
        .long   \off
        .long   0
        .endr
        {load} mov     rax, rcx
        {load} mov     ecx, edx
        test    ecx, ecx
        .byte   0x74, 0x4B
1:      push    rdi
        lea     rdi, [rbx + 0x100]
        {load} xor     eax, eax
        mov     ecx, 0x10
        rep stosb
        pop     rdi
        fill_to 1b, 0x4B
        add     rsp, 0x20
        pop     rbx
        ret

// void sg_describe_weapon_set(equipment* e)
        .globl  sg_describe_weapon_set
        .p2align 4
sg_describe_weapon_set:
        push    rbx
        sub     rsp, 0x60
        {load} mov     rbx, rcx
        .byte   0x0F, 0xB7, 0x83        // movzx eax, word [rbx + weapon set]
        .long   WEAPON_SET
        mov     [rsp + 0x50], eax
        {load} mov     r8d, eax
        nop
        nop
        lea     rcx, [rbx + 0x10]
        lea     r9, [rsp + 0x50]
        lea     rdx, [rip + sg_weapon_set_format]
        call    sg_format_weapon_set
        add     rsp, 0x60
        pop     rbx
        ret

// void sg_motion_speed(motion* m, float* out)
        .globl  sg_motion_speed
        .p2align 4
sg_motion_speed:
        push    rbx
        sub     rsp, 0x40
        {load} mov     rbx, rdx
        test    rcx, rcx
        je      1f
        mov     rax, [rcx]
        call_slot32 MOTION_SLOT         // its velocity
        .byte   0xEB, 0x16
1:      mov     qword ptr [rsp + 0x20], 0x3F800000
        movss   xmm0, [rsp + 0x20]
        movss   [rbx], xmm0
        fill_to 1b, 0x16
        add     rsp, 0x40
        pop     rbx
        ret

// void* sg_player_build(holder* h): h+104 a player, its build
        .globl  sg_player_build
        .p2align 4
sg_player_build:
        push    rbx
        sub     rsp, 0x20
        {load} mov     rbx, rcx
        {load} xor     eax, eax
        cmp     qword ptr [rbx + 0x68], 0
        .byte   0x74, 0x55
1:      mov     rcx, [rbx + 0x68]
        mov     rax, [rcx]
        {load} mov     rdx, rbx
        mov     r8d, 1
        nop
        call_slot32 BUILD_SLOT
        fill_to 1b, 0x55
        add     rsp, 0x20
        pop     rbx
        ret

// void sg_guild_notice(player* p, notice* n): n+16 the routine told
        .globl  sg_guild_notice
        .p2align 4
sg_guild_notice:
        push    rbp
        push    rdi
        sub     rsp, 0x28
        {load} mov     rdi, rcx
        {load} mov     rbp, rdx
        mov     rax, [rcx]
        call    qword ptr [rax + GUILD_SLOT]    // FF 50 18: its guild
1:      {load} mov     rcx, rax
        mov     [rsp + 0x20], rax
        fill_to 1b, (52-3)
        {load} mov     rcx, rbp
        mov     rdx, [rcx + 0x10]
        {load} mov     rcx, rdi
        call    rdx
        {load} xor     r9d, r9d
        {load} mov     r8, rbp
        add     rsp, 0x28
        pop     rdi
        pop     rbp
        ret

// fact* sg_fact_entry(skill_definition* d, uint32_t index)
        .globl  sg_fact_entry
        .p2align 4
sg_fact_entry:
        push    rbx
        push    rsi
        sub     rsp, 0x28
        {load} mov     rsi, rcx
        {load} mov     eax, edx
        imul    rbx, rax, FACT_STRIDE
        add     rbx, [rsi + 0x10]
        {load} mov     rax, rbx
        add     rsp, 0x28
        pop     rsi
        pop     rbx
        ret

// void sg_game_folder(char* out): the game's folder, from its module path
        .globl  sg_game_folder
        .globl  standin_site_70
        .p2align 4
sg_game_folder:
        push    rbp
        push    rbx
        push    rsi
        sub     rsp, 0x160
        lea     rbp, [rsp + 0x20]
        {load} mov     rsi, rcx
        lea     rcx, [rbp + 0x40]
        call    sg_module_path
        .byte   0xC7, 0x45, 0x38, 0x40, 0, 0, 0     // mov dword [rbp + 0x38], 0x40
        mov     dl, 0x5C
        lea     rcx, [rbp + 0x40]
standin_site_70:
        call    sg_find_last_char
        {load} mov     rbx, rax
        test    rbx, rbx
        je      1f
        mov     byte ptr [rbx + 1], 0
1:      {load} mov     rcx, rsi
        lea     rdx, [rbp + 0x40]
        call    sg_copy_text
        add     rsp, 0x160
        pop     rsi
        pop     rbx
        pop     rbp
        ret
