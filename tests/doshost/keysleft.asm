; KEYSLEFT.COM, a test helper: writes the keystrokes waiting in the BIOS
; keyboard buffer as "keys: 0047 001B" (scan code x 256 + character, hex),
; or "keys: none", and takes them out, so that a headless DOS session can
; show what a program left behind.
;
;   KEYSLEFT > KEYS.TXT
BITS 16
ORG 0x100

start:
        mov dx, prefix
        mov ah, 0x09
        int 0x21
        xor bp, bp              ; keystrokes written
.next:  mov ah, 0x01             ; a keystroke waiting? (ZF clear: yes)
        int 0x16
        jz .done
        mov ah, 0x00             ; take it
        int 0x16
        call put_word
        inc bp
        cmp bp, 32
        jb .next
.done:  test bp, bp
        jnz .end
        mov dx, none
        mov ah, 0x09
        int 0x21
.end:   mov dx, crlf
        mov ah, 0x09
        int 0x21
        mov ax, 0x4C00
        int 0x21

prefix: db "keys:$"
none:   db " none$"
crlf:   db 13, 10, "$"

%include "put_word.inc"
