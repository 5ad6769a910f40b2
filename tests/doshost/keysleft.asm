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
        push ax
        mov dl, ' '
        mov ah, 0x02
        int 0x21
        pop ax
        mov cx, 4
.digit: rol ax, 4
        push ax
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:   mov dl, al
        mov ah, 0x02
        int 0x21
        pop ax
        loop .digit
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
