; SCRDUMP.COM, a test helper: writes the 80 x 25 text screen (character
; and attribute bytes from B800:0000, 4000 bytes) to the file named on its
; command line, so that a headless DOS session can show what it displayed.
;
;   SCRDUMP SCREEN.BIN
;
; Errorlevel 1 when the file cannot be written.
BITS 16
ORG 0x100

start:
        mov si, 0x81            ; the command tail: skip blanks, end the name at CR or blank
.skip:  lodsb
        cmp al, ' '
        je .skip
        lea dx, [si - 1]
.name:  cmp al, 0x0D
        je .named
        cmp al, ' '
        je .named
        lodsb
        jmp .name
.named: mov byte [si - 1], 0
        mov ah, 0x3C            ; create
        xor cx, cx
        int 0x21
        jc .failed
        mov bx, ax
        push ds
        mov ax, 0xB800
        mov ds, ax
        xor dx, dx
        mov cx, 4000
        mov ah, 0x40            ; write
        int 0x21
        pop ds
        jc .failed
        mov ah, 0x3E            ; close
        int 0x21
        mov ax, 0x4C00
        int 0x21
.failed:
        mov ax, 0x4C01
        int 0x21
