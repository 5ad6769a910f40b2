; LATERKEY.COM, a test helper: places one keystroke in the BIOS keyboard
; buffer about a second after it ran, as if struck at the console while the
; next program runs.  It stays resident, hooked to the timer tick.
;
;   LATERKEY 011B           ; the word: scan code (high byte), character (low)
BITS 16
ORG 0x100

DELAY_TICKS equ 18

start:
        mov si, 0x81
.skip:  lodsb
        cmp al, ' '
        je .skip
        xor cx, cx
        mov di, 4               ; four hex digits
.digit:
        cmp al, '9'
        jbe .decimal
        and al, 0xDF
        sub al, 'A' - 10
        jmp .add
.decimal:
        sub al, '0'
.add:   shl cx, 4
        or cl, al
        dec di
        jz .install
        lodsb
        jmp .digit
.install:
        mov [keystroke], cx
        mov ax, 0x351C
        int 0x21
        mov [old_tick], bx
        mov [old_tick + 2], es
        mov dx, tick
        mov ax, 0x251C
        int 0x21
        mov dx, (resident_end - $$ + 0x100 + 15) / 16
        mov ax, 0x3100
        int 0x21

old_tick:   dd 0
keystroke:  dw 0
countdown:  dw DELAY_TICKS

tick:
        cmp word [cs:countdown], 0
        je .chain
        dec word [cs:countdown]
        jnz .chain
        push ax
        push cx
        mov cx, [cs:keystroke]
        mov ah, 0x05
        int 0x16
        pop cx
        pop ax
.chain: jmp far [cs:old_tick]
resident_end:
