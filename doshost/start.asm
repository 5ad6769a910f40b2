; The DOS host's machine-level pieces: program entry, the far entry points
; of its plug-in services, the far call into the plug-in, and the one
; routine through which every DOS and BIOS interrupt is called.
;
; LBHOST.COM is a tiny-model program: CS = DS = ES = SS, one 64K segment.
; Its C++ is compiled with g++ -m16, i.e. 32-bit code with the cdecl
; convention (arguments in 4-byte slots, `calll`/`retl`), addressing the
; stack through the full ESP, so ESP's high half must be zero whenever C++
; runs.

BITS 16

extern host_main                ; int host_main()  -> errorlevel
extern __bss_start
extern _end
extern stack_top
extern stack_paragraphs        ; (stack_top + 15) / 16, from the linker script

section .text.start progbits alloc exec

global _start
_start:
    cld
    ; Everything up to .cpu_ok runs on any 8086: the C++ is 386 code.  The
    ; processor is told by the top four bits of FLAGS: an 8086 or 186
    ; always reads them back set, a 286 in real mode always clear; a 386
    ; keeps what is written.
    pushf
    pop bx                      ; FLAGS as found
    mov ax, bx
    and ax, 0x0FFF
    push ax
    popf
    pushf
    pop ax
    and ax, 0xF000
    cmp ax, 0xF000
    je .old_cpu
    mov ax, bx
    or ax, 0x7000
    push ax
    popf
    pushf
    pop ax
    push bx
    popf                        ; FLAGS back as found
    test ax, 0x7000
    jnz .cpu_ok
.old_cpu:
    mov dx, no_386
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C06
    int 0x21
.cpu_ok:
    ; The program needs its whole 64K-less segment: code, data and stack up
    ; to stack_top.  PSP word 2 is the first segment past its memory.
    mov ax, [2]
    mov bx, cs
    sub ax, bx
    cmp ax, stack_paragraphs
    jae .room
    mov dx, no_room
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C05
    int 0x21
.room:
    mov di, __bss_start         ; static data that C++ expects to be zero
    mov cx, _end
    sub cx, di
    xor al, al
    rep stosb
    mov sp, stack_top           ; our own stack inside the program's memory
    and esp, 0xFFFF
    xor ebp, ebp
    call dword host_main
    mov ah, 0x4C
    int 0x21

no_room: db "lbhost: not enough memory for LBHOST itself", 13, 10, "$"
no_386: db "lbhost: LBHOST needs a 386 or later processor", 13, 10, "$"

section .text

; ---------------------------------------------------------------------------
; void intcall_21(Regs* regs), intcall_16(Regs* regs), intcall_14(Regs* regs)
;
; Loads EAX..EDI, DS and ES from *regs, raises the interrupt and stores the
; registers and the flags back.  Regs: eax ebx ecx edx esi edi (dwords at
; 0..20), ds (24), es (26), flags (28).

%define R_EAX 0
%define R_EBX 4
%define R_ECX 8
%define R_EDX 12
%define R_ESI 16
%define R_EDI 20
%define R_DS 24
%define R_ES 26
%define R_FLAGS 28

%macro INTCALL 1
global intcall_%1
intcall_%1:
    push ebp
    push ebx
    push esi
    push edi
    push ds
    push es
    mov ebp, [esp+24]           ; regs (SS-relative through EBP; SS = DS)
    mov eax, [ebp+R_EAX]
    mov ebx, [ebp+R_EBX]
    mov ecx, [ebp+R_ECX]
    mov edx, [ebp+R_EDX]
    mov esi, [ebp+R_ESI]
    mov edi, [ebp+R_EDI]
    mov es, [ebp+R_ES]
    mov ds, [ebp+R_DS]
    int 0x%1
    pushf
    push ebp
    movzx ebp, sp
    mov ebp, [ebp+6+24]         ; regs again
    mov [ebp+R_EAX], eax
    mov [ebp+R_EBX], ebx
    mov [ebp+R_ECX], ecx
    mov [ebp+R_EDX], edx
    mov [ebp+R_ESI], esi
    mov [ebp+R_EDI], edi
    mov [ebp+R_DS], ds
    mov [ebp+R_ES], es
    add sp, 4                   ; the BP the interrupt left
    pop word [ebp+R_FLAGS]
    pop es
    pop ds
    pop edi
    pop esi
    pop ebx
    pop ebp
    o32 ret
%endmacro

INTCALL 21
INTCALL 16
INTCALL 14

; ---------------------------------------------------------------------------
; uint16_t far_call(uint32_t target, uint16_t data_segment,
;                   const uint16_t* words, uint16_t count)
;
; Far-calls `target` (offset in the low word, segment in the high word) with
; `count` argument words pushed so that words[0] lies nearest the return
; address, and DS = ES = `data_segment` (0: ours).  The callee runs on our
; stack, leaves its arguments there and returns a result in AX.  Every
; register the C++ caller relies on is restored here, whatever the callee
; does to it, so the callee only has to keep BP and the stack.

global far_call
far_call:
    push ebp
    push ebx
    push esi
    push edi
    push ds
    push es
    push fs
    push gs
    movzx ebp, sp               ; arguments from [ebp+28]
    push dword [ebp+28]         ; the target, as a far pointer in memory
    mov bx, sp
    movzx ecx, word [ebp+40]
    mov esi, [ebp+36]
    test ecx, ecx
    jz .pushed
.push:
    push word [esi+ecx*2-2]
    dec ecx
    jnz .push
.pushed:
    mov ax, [ebp+32]
    test ax, ax
    jz .call
    mov ds, ax
    mov es, ax
.call:
    cld
    call far [ss:bx]
    mov sp, bp                  ; drops the arguments and the target
    movzx esp, sp
    pop gs
    pop fs
    pop es
    pop ds
    pop edi
    pop esi
    pop ebx
    pop ebp
    cld
    movzx eax, ax
    o32 ret

; ---------------------------------------------------------------------------
; Far entry points of the host's services.
;
; The plug-in's kit enters a service by a far call with our DS already
; active and on our own stack (the plug-in runs on the stack it was called
; on).  The stack then holds the kit's far return address, the plug-in's,
; and behind them the plug-in's argument words.  The entry saves every
; register a 16-bit C far function must keep and the high halves that the
; plug-in's 32-bit compiled code keeps in them, gives C++ a clean
; environment (ES = DS = CS, ESP's high half zero, direction flag clear) and
; calls `int16_t NAME(const uint16_t* arguments)`; the result goes back in
; AX, the arguments stay on the stack.

%define SAVED_BYTES 34          ; flags, 4 segment registers, 6 dword registers

%macro SERVICE 1
extern %1
global %1_entry
%1_entry:
    pushf
    push ds
    push es
    push fs
    push gs
    push ebx
    push ecx
    push edx
    push esi
    push edi
    push ebp
    mov ebp, esp                ; the caller's full ESP, high half included
    movzx esp, sp
    mov ax, cs
    mov ds, ax
    mov es, ax
    cld
    movzx eax, sp
    add eax, SAVED_BYTES + 8    ; past the two far return addresses
    push eax
    call dword %1
    mov esp, ebp
    pop ebp
    pop edi
    pop esi
    pop edx
    pop ecx
    pop ebx
    pop gs
    pop fs
    pop es
    pop ds
    popf
    retf
%endmacro

SERVICE service_print
SERVICE service_format
SERVICE service_parse_int
SERVICE service_install_hook
SERVICE service_poll_key
SERVICE service_read_config
