; HOLDMEM.COM, a test helper: takes conventional memory away from the
; programs that run after it, as a resident program that keeps it would.
;
;   HOLDMEM 0C00        ; hex: the paragraphs to leave free
;
; It stays resident with all of the block DOS gave it but the given count
; (one of them becomes the free block's header), and so leaves that much
; free behind it; errorlevel 1, not resident, when its block is not larger.
BITS 16
ORG 0x100

start:
        mov si, 0x81            ; the command tail
        xor cx, cx              ; the count to leave
.skip:
        lodsb
        cmp al, ' '
        je .skip
.digit:
        cmp al, 0x0D
        je .parsed
        cmp al, '9'
        jbe .decimal
        and al, 0xDF            ; upper case
        sub al, 'A' - 10
        jmp .add
.decimal:
        sub al, '0'
.add:
        shl cx, 4
        or cl, al
        lodsb
        jmp .digit
.parsed:
        mov dx, [2]             ; the first segment past this block
        mov ax, cs
        sub dx, ax              ; the block's paragraphs
        sub dx, cx
        jbe .too_small
        cmp dx, 0x11            ; the PSP and this code at least
        jb .too_small
        mov ax, 0x3100          ; stay resident with DX paragraphs
        int 0x21
.too_small:
        mov ax, 0x4C01
        int 0x21
