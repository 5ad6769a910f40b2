; UARTPROB.COM: the registers of COM1's UART around a program that uses it.
;
;   UARTPROB P   presets them: IER 01h, 9600 baud (divisor 000Ch), LCR 03h,
;                MCR 0Bh (DTR, RTS and OUT2, as an interrupt-driven driver
;                leaves them), the FIFOs off (FCR 00h), the scratch
;                register A5h
;   UARTPROB F   the same with the FIFOs on (FCR 07h)
;   UARTPROB W   stays resident and, on every timer tick while MCR is 03h
;                (DTR and RTS only, as LBHOST keeps them during a call),
;                keeps the line control register and the FIFO bits of the
;                interrupt identification (C0h: the FIFOs on)
;   UARTPROB R   prints "uart: IER LCR MCR DLL DLM FIFO SCR during LCR FIFO"
;                in hex (the last two "--" when no tick saw the call), and
;                "carrier" or "no carrier" as the modem status register's
;                carrier detect says; then removes the resident copy and
;                gives its memory back
        cpu 386
        org 100h

BASE    equ 3F8h

start:
        mov si, 81h
.skip:  lodsb
        cmp al, ' '
        je .skip
        and al, 0DFh
        mov bl, 00h                     ; FCR: the FIFOs off
        cmp al, 'P'
        je preset
        mov bl, 07h                     ; FCR: the FIFOs on, emptied
        cmp al, 'F'
        je preset
        cmp al, 'W'
        je watch
        cmp al, 'R'
        je report
        mov ax, 4C01h
        int 21h

preset:
        mov dx, BASE + 3
        mov al, 83h
        out dx, al
        mov dx, BASE
        mov al, 0Ch
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, BASE + 3
        mov al, 03h
        out dx, al
        mov dx, BASE + 1
        mov al, 01h
        out dx, al
        mov dx, BASE + 4
        mov al, 0Bh
        out dx, al
        mov dx, BASE + 2
        mov al, bl
        out dx, al
        mov dx, BASE + 7
        mov al, 0A5h
        out dx, al
        mov ax, 4C00h
        int 21h

; ---- the resident part ------------------------------------------------------
old_tick:   dd 0
sample:     db 0
fifo_sample: db 0
seen:       db 0

tick:
        push ax
        push dx
        mov dx, BASE + 4
        in al, dx
        cmp al, 03h
        jne .done
        mov dx, BASE + 3
        in al, dx
        test al, 80h
        jnz .done
        mov [cs:sample], al
        mov dx, BASE + 2
        in al, dx
        and al, 0C0h
        mov [cs:fifo_sample], al
        mov byte [cs:seen], 1
.done:  pop dx
        pop ax
        jmp far [cs:old_tick]
resident_end:

watch:
        mov ax, 351Ch
        int 21h
        mov [old_tick], bx
        mov [old_tick + 2], es
        mov dx, tick
        mov ax, 251Ch
        int 21h
        mov es, [2Ch]                   ; the environment is not needed
        mov ah, 49h
        int 21h
        mov dx, (resident_end - $$ + 100h + 15) / 16
        mov ax, 3100h
        int 21h

report:
        mov byte [during], 0FFh
        mov ax, 351Ch
        int 21h                         ; ES:BX: the tick handler now
        cmp bx, tick
        jne .registers
        mov al, [es:seen]
        test al, al
        jz .restore
        mov al, [es:sample]
        mov [during], al
        mov al, [es:fifo_sample]
        mov [during_fifo], al
.restore:
        push ds
        lds dx, [es:old_tick]
        mov ax, 251Ch
        int 21h
        pop ds
        mov ah, 49h                     ; ES: the resident copy's PSP
        int 21h
.registers:
        mov dx, line_start
        mov ah, 09h
        int 21h
        mov dx, BASE + 3
        in al, dx
        mov bl, al                      ; LCR
        and al, 7Fh
        out dx, al
        mov dx, BASE + 1
        in al, dx
        call put_hex                    ; IER
        mov al, bl
        call put_hex                    ; LCR
        mov dx, BASE + 4
        in al, dx
        call put_hex                    ; MCR
        mov dx, BASE + 3
        mov al, bl
        or al, 80h
        out dx, al
        mov dx, BASE
        in al, dx
        mov bh, al
        inc dx
        in al, dx
        mov cl, al
        mov dx, BASE + 3
        mov al, bl
        out dx, al                      ; LCR as it was
        mov al, bh
        call put_hex                    ; DLL
        mov al, cl
        call put_hex                    ; DLM
        mov dx, BASE + 2
        in al, dx
        and al, 0C0h
        call put_hex                    ; the FIFO bits
        mov dx, BASE + 7
        in al, dx
        call put_hex                    ; the scratch register
        mov dx, during_text
        mov ah, 09h
        int 21h
        mov al, [during]
        cmp al, 0FFh
        je .none
        call put_hex_bare
        mov al, [during_fifo]
        call put_hex
        jmp .end
.none:  mov dx, none_text
        mov ah, 09h
        int 21h
.end:   mov dx, carrier_text
        mov cx, BASE + 6
        xchg cx, dx
        in al, dx
        mov dx, cx
        test al, 80h
        jnz .carrier
        mov dx, no_carrier_text
.carrier:
        mov ah, 09h
        int 21h
        mov dx, line_end
        mov ah, 09h
        int 21h
        mov ax, 4C00h
        int 21h

; AL as " XX"
put_hex:
        push ax
        mov dl, ' '
        mov ah, 02h
        int 21h
        pop ax
; AL as "XX"
put_hex_bare:
        push ax
        shr al, 4
        call put_digit
        pop ax
        and al, 0Fh
put_digit:
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '9' - 1
.out:   mov dl, al
        mov ah, 02h
        int 21h
        ret

line_start:  db 'uart:$'
during_text: db ' during $'
none_text:   db '-- --$'
carrier_text: db ' carrier$'
no_carrier_text: db ' no carrier$'
line_end:    db 13, 10, '$'
during:      db 0
during_fifo: db 0
