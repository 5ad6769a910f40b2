; STUFFKEY.COM, a test helper: places keystrokes in the BIOS keyboard
; buffer as if typed at the console, so that a headless DOS session can
; drive a program that reads the keyboard.
;
;   STUFFKEY 5000 1C0D     ; each word: scan code (high byte), character (low)
;
; Interrupt 16h function 05h for each word; errorlevel 1 when one did not fit.
BITS 16
ORG 0x100

start:
        mov si, 0x81            ; the command tail
        xor bl, bl              ; errorlevel
.next_word:
        lodsb
        cmp al, 0x0D
        je .done
        cmp al, ' '
        je .next_word
        xor cx, cx
        mov di, 4               ; four hex digits
.digit:
        call hex_value
        shl cx, 4
        or cl, al
        dec di
        jz .stuff
        lodsb
        jmp .digit
.stuff:
        mov ah, 0x05
        int 0x16
        or bl, al               ; AL = 1 when the buffer was full
        jmp .next_word
.done:
        mov al, bl
        mov ah, 0x4C
        int 0x21

; AL: a hex digit character in, its value out.
hex_value:
        cmp al, '9'
        jbe .decimal
        and al, 0xDF            ; upper case
        sub al, 'A' - 10
        ret
.decimal:
        sub al, '0'
        ret
