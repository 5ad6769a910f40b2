; The plug-in's side of the host services in the DOS image: the functions
; of host/services.h as the compiled plug-in calls them (32-bit near calls,
; each argument in 4 bytes, pointers near in DS), turned into the host's
; 16-bit far convention (each integer one word, each far pointer offset word
; then segment word, the caller removes them, result in AX) and sent through
; the service stubs of the kit.  Also the far-callable thunk through which
; the host enters the console key handler.
;
; Texts handed to a service are near pointers into the plug-in's data
; segment, so they travel as DS:offset.  The configuration name already is
; the host's far pointer.  The host may change BX, CX, DX and ES and the
; high halves of 32-bit registers; every routine here keeps EBX, ESI, EDI
; and EBP for the compiled caller and leaves ESP zero-extended.

BITS 16

extern service_stubs

global _Z10host_printPKc, _Z10host_printPKcS0_
global _Z11host_formatPcPKcs, _Z11host_formatPcPKcss
global _Z14host_parse_intPKc, _Z13host_poll_keyv, _Z16host_read_configjPKcPcs
global _Z17host_install_hooksPFssEt, _Z20bios_store_keystrokehh
global kit_hook_thunk

%include "image_contract.inc"   ; SLOT_PRINT and the other slot numbers

; Bytes between SP and the first argument once SERVICE_PROLOGUE has run:
; four saved registers and the 32-bit return address.
ARGS equ 4 * 4 + 4

%macro SERVICE_PROLOGUE 0
        push ebp
        push ebx
        push esi
        push edi
        mov ebp, esp
%assign pushed_words 0
%endmacro

; One word of the host's frame; CALL_SERVICE removes as many as were pushed.
%macro PUSH_WORD 1
        push word %1
%assign pushed_words pushed_words + 1
%endmacro

; Far call of stub %1, then removal of the words pushed since the prologue.
%macro CALL_SERVICE 1
        push cs
        call service_stubs + 5 * %1
        add sp, 2 * pushed_words
        movzx esp, sp
        movsx eax, ax
        pop edi
        pop esi
        pop ebx
        pop ebp
        o32 ret
%endmacro

; Argument %1 (0-based) of the compiled caller, as a word.
%define ARG(n) [bp + ARGS + 4 * (n)]
%define ARG_HIGH(n) [bp + ARGS + 4 * (n) + 2]

; A near pointer argument as a far pointer DS:offset.
%macro PUSH_NEAR_POINTER 1
        PUSH_WORD ds
        PUSH_WORD ARG(%1)
%endmacro

section .text

; int16_t host_print(const char* format)
_Z10host_printPKc:
        SERVICE_PROLOGUE
        PUSH_NEAR_POINTER 0
        CALL_SERVICE SLOT_PRINT

; int16_t host_print(const char* format, const char* text)
_Z10host_printPKcS0_:
        SERVICE_PROLOGUE
        PUSH_NEAR_POINTER 1
        PUSH_NEAR_POINTER 0
        CALL_SERVICE SLOT_PRINT

; int16_t host_format(char* buffer, const char* format, int16_t value)
_Z11host_formatPcPKcs:
        SERVICE_PROLOGUE
        PUSH_WORD ARG(2)
        PUSH_NEAR_POINTER 1
        PUSH_NEAR_POINTER 0
        CALL_SERVICE SLOT_FORMAT

; int16_t host_format(char* buffer, const char* format, int16_t first, int16_t second)
_Z11host_formatPcPKcss:
        SERVICE_PROLOGUE
        PUSH_WORD ARG(3)
        PUSH_WORD ARG(2)
        PUSH_NEAR_POINTER 1
        PUSH_NEAR_POINTER 0
        CALL_SERVICE SLOT_FORMAT

; int16_t host_parse_int(const char* text)
_Z14host_parse_intPKc:
        SERVICE_PROLOGUE
        PUSH_NEAR_POINTER 0
        CALL_SERVICE SLOT_PARSE_INT

; int16_t host_poll_key()
_Z13host_poll_keyv:
        SERVICE_PROLOGUE
        CALL_SERVICE SLOT_POLL_KEY

; int16_t host_read_config(ConfigName file, const char* key, char* buffer, int16_t most)
_Z16host_read_configjPKcPcs:
        SERVICE_PROLOGUE
        PUSH_WORD ARG(3)
        PUSH_NEAR_POINTER 2
        PUSH_NEAR_POINTER 1
        PUSH_WORD ARG_HIGH(0)               ; the host's far pointer as it came
        PUSH_WORD ARG(0)
        CALL_SERVICE SLOT_READ_CONFIG

; int16_t host_install_hook(int16_t kind, HookHandler handler, uint16_t data_segment)
; The host receives the far address of kit_hook_thunk, which calls `handler`.
_Z17host_install_hooksPFssEt:
        SERVICE_PROLOGUE
        mov eax, ARG(1)
        mov [hook_handler], eax
        PUSH_WORD ARG(2)
        PUSH_WORD cs
        PUSH_WORD kit_hook_thunk
        PUSH_WORD ARG(0)
        CALL_SERVICE SLOT_INSTALL_HOOK

; void bios_store_keystroke(uint8_t character, uint8_t scan_code):
; interrupt 16h function 05h, CL = character, CH = scan code.
_Z20bios_store_keystrokehh:
        mov cl, [esp + 4]
        mov ch, [esp + 8]
        mov ah, 05h
        int 16h
        o32 ret

; Far call from the host with the plug-in's data segment active and one
; word, the key code; returns the handler's 16-bit result in AX.  ES and
; the host's full ESP and EBP are kept; the compiled handler keeps EBX,
; ESI, EDI and EBP itself.
kit_hook_thunk:
        push ebp
        mov ebp, esp                        ; the host's full ESP, high half included
        movzx esp, sp
        push es
        push ds
        pop es
        cld
        movsx eax, word [bp + 4 + 4]        ; past the saved EBP and the far return address
        push eax
        mov eax, [hook_handler]
        call eax
        add sp, 4
        pop es
        mov esp, ebp
        pop ebp
        retf

section .bss
hook_handler: resd 1                        ; the compiled handler behind kit_hook_thunk

section .note.GNU-stack noalloc noexec nowrite progbits
