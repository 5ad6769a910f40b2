; The plug-in kit, version 2.01: the image header, the DOS stub, the entry,
; exit, startup and cleanup routines, the service table, the dispatch of a
; service call and one stub per service slot.  Everything here lies in the
; code segment, which starts at load-image offset 0; the plug-in's data
; segment starts at paragraph DATA_PARA of the load image.
;
; Every word that holds a segment value is written with SEGWORD, which also
; lists the word's offset in section .segrel; the image writer turns that
; list into the MZ relocation table.

BITS 16

%include "image_contract.inc"   ; the header layout, signature, version and slots

extern DATA_PARA                ; paragraph of the data segment (from the linker script)
extern _Z9menu_mainsj           ; int16_t menu_main(int16_t argc, ArgVector argv)

global plugin_header, signature, kit_dos_stub, banner
global saved_sp, kit_entry, kit_exit, kit_exit_minus_one, kit_startup, kit_cleanup
global walk_startup_procedures, walk_exit_procedures
global service_table, kit_dispatch, service_stubs
global _Z8kit_exitv

; A word holding a segment value, recorded for relocation.
%macro SEGWORD 1
%%word: dw %1
[section .segrel]
        dd %%word
__SECT__
%endmacro

; mov ax, <the plug-in's data segment>, from a relocated word of the routine
; itself; mov bx with the argument BX.
%macro LOAD_PLUGIN_DS 0-1 ax
%ifidni %1, bx
        db 0xBB
%else
        db 0xB8
%endif
        SEGWORD DATA_PARA
%endmacro

; Saves the host's frame and makes the plug-in's data segment active for
; compiled code: ES = DS, ESP zero-extended (its high half may be anything
; on entry), direction flag clear.  The frame holds every segment register
; the host had that the compiled code may change (ES, and FS, through which
; the argument vector is read; GS with it).  The host's full ESP is the last
; word pushed, so that the frame can be left from any depth by resetting SP.
%macro ENTER_FROM_HOST 0
        push ebp
        push edi
        push esi
        push ebx
        push es
        push fs
        push gs
        mov ebx, esp
        push ebx
        LOAD_PLUGIN_DS
        mov ds, ax
        mov es, ax
        movzx esp, sp
        cld
%endmacro

; Fails the assembly unless the next byte lies at offset %1 of the header.
%macro HEADER_FIELD 1
        times 1 / (($ - plugin_header) == (%1)) - 1 db 0
%endmacro

; Bytes that ENTER_FROM_HOST puts between SP and the host's return address.
FRAME_BYTES equ 4 + 3 * 2 + 4 * 4

section .kit progbits alloc exec nowrite align=1

; ---- PluginHeader, load-image offset 0 ------------------------------------
plugin_header:
                  HEADER_FIELD HEADER_CLEANUP_ROUTINE
cleanup_routine:  dw kit_cleanup
                  SEGWORD 0
                  HEADER_FIELD HEADER_STARTUP_ROUTINE
startup_routine:  dw kit_startup
                  SEGWORD 0
                  HEADER_FIELD HEADER_SIGNATURE
signature:        dw SIGNATURE          ; overwritten with the host's data segment
                  HEADER_FIELD HEADER_ENTRY_ROUTINE
entry_routine:    dw kit_entry
                  SEGWORD 0
                  HEADER_FIELD HEADER_SERVICES
services:         dw service_table
                  SEGWORD 0
                  HEADER_FIELD HEADER_RESERVED
reserved:         dw 0
                  HEADER_FIELD HEADER_DATA_SEGMENT
data_segment:     SEGWORD DATA_PARA
                  HEADER_FIELD HEADER_KIT_VERSION
kit_version:      dw KIT_VERSION
                  HEADER_FIELD HEADER_BYTES

; ---- DOS stub, load-image offset 0x0018: the MZ entry point ----------------
        HEADER_FIELD DOS_STUB_OFFSET
kit_dos_stub:
        push cs
        pop ds
        mov dx, banner
        mov ah, 09h
        int 21h
        mov ax, 4C01h
        int 21h
banner: db KIT_BANNER

; ---- Entry and exits --------------------------------------------------------
; The stack position behind the host's saved frame, for the immediate exits.
saved_sp: dw 0

; Far call from the host: argc (word), argv (far pointer).  Returns 0.
kit_entry:
        ENTER_FROM_HOST
        mov [cs:saved_sp], sp
        push dword [esp + FRAME_BYTES + 4 + 2]     ; argv, offset word then segment word
        movsx eax, word [esp + 4 + FRAME_BYTES + 4] ; argc
        push eax
        call dword _Z9menu_mainsj
        xor ax, ax                          ; whatever menu_main returned, the host receives 0
        jmp short kit_leave

; Called by the plug-in from any depth: the host's call of kit_entry returns 0.
_Z8kit_exitv:
kit_exit:
        xor ax, ax
        jmp short kit_leave

; The same with -1; nobody in this image calls it.
kit_exit_minus_one:
        mov ax, -1
kit_leave:
        mov sp, [cs:saved_sp]
; SP at the saved frame: make the host's data segment active again (read
; from the signature word), restore the host's frame and return.
kit_finish:
        pop ebx
        mov esp, ebx
        pop gs
        pop fs
        pop es
        pop ebx
        pop esi
        pop edi
        pop ebp
        mov ds, [cs:signature]
        retf

; Far calls from the host, no arguments, no result.
kit_startup:
        ENTER_FROM_HOST
        call walk_startup_procedures
        jmp kit_finish

kit_cleanup:
        ENTER_FROM_HOST
        call walk_exit_procedures
        jmp kit_finish

; The startup and exit procedure tables: near addresses of compiled
; procedures (32-bit near calls), sorted by rising priority.  Startup runs
; them first to last, cleanup last to first, each once.  This image has none.
startup_procedures:
startup_procedures_end:
exit_procedures:
exit_procedures_end:

walk_startup_procedures:
        mov si, startup_procedures
.next:  cmp si, startup_procedures_end
        jae .done
        movzx eax, word [cs:si]
        push si
        call eax
        pop si
        add si, 2
        jmp .next
.done:  ret

walk_exit_procedures:
        mov si, exit_procedures_end
.next:  cmp si, exit_procedures
        jbe .done
        sub si, 2
        movzx eax, word [cs:si]
        push si
        call eax
        pop si
        jmp .next
.done:  ret

; ---- Service table: the host stores the far address of its service N in entry N
service_table:
        times SERVICE_TABLE_SLOTS dd UNFILLED_SLOT

; ---- Dispatch: AL = slot; on the stack the plug-in's far return address and
; its arguments.  The service is entered with the host's data segment active
; and sees kit_dispatch's far return address, then the plug-in's.  The
; segments are put back through BX, which the host may change anyway: the
; result in AX is passed on without a trip through the stack.
kit_dispatch:
        xor ah, ah
        mov bx, ax
        shl bx, 2
        mov ds, [cs:signature]
        call far [cs:service_table + bx]
        LOAD_PLUGIN_DS bx
        mov ds, bx
        mov es, bx
        cld
        retf

; ---- One stub per slot, 5 bytes each: stub N is at service_stubs + 5 * N --
service_stubs:
%assign slot 0
%rep SERVICE_TABLE_SLOTS
        mov al, slot
        jmp near kit_dispatch
%assign slot slot + 1
%endrep

; ---- Start of the data segment: 72 words of 0xABCD, read by nobody --------
section .abcd progbits alloc noexec write align=2
        times GUARD_WORDS dw GUARD_WORD

section .note.GNU-stack noalloc noexec nowrite progbits
