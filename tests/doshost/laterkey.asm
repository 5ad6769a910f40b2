; LATERKEY.COM, a test helper: places one keystroke in the BIOS keyboard
; buffer about a second after it ran, as if struck at the console while the
; next program runs.  It stays resident, hooked to the timer tick.
;
;   LATERKEY 011B           ; the word: scan code (high byte), character (low)
;   LATERKEY /B             ; Ctrl+Break as an AT BIOS strikes it: the ring
;                           ; emptied (head = tail = its start), INT 1Bh,
;                           ; then 0000 stored; the ring is first preset
;                           ; with eight old words 2C5Ah (z) behind its
;                           ; start and head = tail past them, as earlier
;                           ; typing leaves it
BITS 16
ORG 0x100

DELAY_TICKS equ 18

start:
        mov si, 0x81
.skip:  lodsb
        cmp al, ' '
        je .skip
        cmp al, '/'
        jne .hex
        mov byte [at_break], 1
        push ds
        mov ax, 0x40
        mov ds, ax
        mov di, [0x80]          ; the ring's start
        mov cx, 8
.old:   mov word [di], 0x2C5A
        add di, 2
        loop .old
        cli
        mov [0x1A], di
        mov [0x1C], di
        sti
        pop ds
        jmp .install
.hex:   xor cx, cx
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
at_break:   db 0
countdown:  dw DELAY_TICKS

tick:
        cmp word [cs:countdown], 0
        je .chain
        dec word [cs:countdown]
        jnz .chain
        push ax
        push cx
        cmp byte [cs:at_break], 0
        jne .break
        mov cx, [cs:keystroke]
        mov ah, 0x05
        int 0x16
        jmp .struck
.break: push ds
        push bx
        mov ax, 0x40
        mov ds, ax
        mov bx, [0x80]
        mov [0x1A], bx
        mov [0x1C], bx
        int 0x1B
        mov word [bx], 0x0000
        add bx, 2
        mov [0x1C], bx
        pop bx
        pop ds
.struck:
        pop cx
        pop ax
.chain: jmp far [cs:old_tick]
resident_end:
