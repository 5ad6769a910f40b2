; MCBWALK.COM, a test helper: DOS's chain of memory control blocks, one
; line a block, "M 0171 0008 0002" (its signature, segment, owner's PSP
; and size in paragraphs, hex) up to the last block (signature Z); a block
; with any other signature ends the walk with "BROKEN CHAIN".
;
;   MCBWALK > CHAIN.TXT
BITS 16
ORG 0x100

start:
        mov ah, 0x52            ; DOS's list of lists: the first block's
        int 0x21                ; segment is the word before ES:BX
        mov si, [es:bx-2]
        mov bp, 200             ; no chain is longer
.block: mov es, si
        mov al, [es:0]
        cmp al, 'M'
        je .good
        cmp al, 'Z'
        jne .broken
.good:  mov dl, al
        mov ah, 0x02
        int 0x21
        mov ax, si
        call put_word
        mov ax, [es:1]
        call put_word
        mov ax, [es:3]
        call put_word
        mov dx, crlf
        mov ah, 0x09
        int 0x21
        cmp byte [es:0], 'Z'
        je .end
        add si, [es:3]
        inc si
        dec bp
        jnz .block
.broken:
        mov dx, broken
        mov ah, 0x09
        int 0x21
.end:   mov ax, 0x4C00
        int 0x21

%include "put_word.inc"

broken: db "BROKEN CHAIN", 13, 10, "$"
crlf:   db 13, 10, "$"
