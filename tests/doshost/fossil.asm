; FOSSIL.COM, a test helper: a small FOSSIL driver for COM1 and COM2 (the
; ports 0 and 1 in DX) over their UARTs, polled, without buffers, so that
; LBHOST's /F path runs under DOSBox, which brings no FOSSIL driver.
;
;   FOSSIL              ; stays resident on interrupt 14h
;
; It sets both ports to 115200 bps, 8N1, as a BBS locks its port; function
; 00h changes the rate of a port afterwards (300 to 38400), and function
; 1Bh tells the last rate code, 38400 for the locked one, the fastest a
; code names.
;
; It answers the functions a door relies on, and only those: 00h set the
; rate, 01h transmit (waiting), 02h receive (waiting), 03h status, 04h
; initialise (AX = 1954h), 05h de-initialise, 06h DTR, 07h the timer tick,
; 08h wait until all is sent, 09h purge output (none is held), 0Ah purge
; input, 0Bh transmit without waiting, 0Ch peek, 0Fh flow control (CTS
; honoured when asked for) and 1Bh the driver's information.  Other
; functions, and other ports, go to the interrupt's former handler.
; The status word is the UART's: AH its line status (data ready 01h,
; overrun 02h, room for a byte 20h, all sent 40h), AL its modem status with
; bit 3 always set, as the FOSSIL convention has it.
BITS 16
ORG 0x100

        jmp install

old_14  dd 0
function db 0                   ; the function being answered (AH)
held    db 0                    ; a byte taken by a peek, for the next receive
holding db 0                    ; 1 when `held` holds one
flow    db 0                    ; function 0Fh's mask: bit 1, CTS/RTS
rate    db 23h                  ; function 00h's last AL (38400 8N1)
ident   db "lightbar test FOSSIL", 0
; Function 1Bh's information: size, revision of the convention, of the
; driver, its name, the buffers (none: one byte each), the screen, the rate.
info:
        dw info_end - info
        db 5, 1
        dw ident
info_segment:
        dw 0
        dw 1, 0, 1, 1
        db 80, 25
info_rate:
        db 23h
info_end:

; DX: port 0 or 1 -> DX its UART's base; carry set for any other.
base_of:
        cmp dx, 1
        ja .none
        push ds
        push bx
        mov bx, 40h
        mov ds, bx
        mov bx, dx
        shl bx, 1
        mov dx, [bx]
        pop bx
        pop ds
        test dx, dx
        jz .none
        clc
        ret
.none:
        stc
        ret

handler:
        cmp ah, 0Dh
        je chain
        cmp ah, 0Eh
        je chain
        cmp ah, 0Fh
        jbe known
        cmp ah, 1Bh
        je known
chain:
        jmp far [cs:old_14]
known:
        push dx
        call base_of
        pop dx
        jc chain
        sti
        mov [cs:function], ah
        push bx
        push cx
        push dx
        push si
        call base_of            ; DX: the UART's base from here on
        mov bl, ah
        xor bh, bh
        shl bx, 1
        cmp bl, 1Bh * 2
        jne .table
        mov bx, 10h * 2         ; 1Bh is the table's last entry
.table:
        call [cs:functions + bx]
        pop si
        ; What the function answers in BX (04h) or DX (07h) stays there.
        cmp byte [cs:function], 07h
        jne .dx
        add sp, 2
        jmp .cx
.dx:
        pop dx
.cx:
        pop cx
        cmp byte [cs:function], 04h
        jne .bx
        add sp, 2
        iret
.bx:
        pop bx
        iret

functions:
        dw set_rate, transmit, receive, status, init, deinit, dtr, timer
        dw flush, purge_out, purge_in, transmit_no_wait, peek, chain_none, chain_none, flow_control
        dw driver_info

chain_none:
        ret

; AX: the status word.
status:
        add dx, 5
        in al, dx               ; line status
        mov ah, al
        and ah, 63h
        cmp byte [cs:holding], 0
        je .modem
        or ah, 01h
.modem:
        inc dx
        in al, dx               ; modem status
        or al, 08h
        sub dx, 6
        ret

set_rate:
        mov [cs:rate], al
        mov [cs:info_rate], al
        mov bl, al
        shr bl, 5
        xor bh, bh
        shl bx, 1
        mov cx, [cs:divisors + bx]
        add dx, 3
        mov al, 80h             ; DLAB
        out dx, al
        sub dx, 3
        mov al, cl
        out dx, al
        inc dx
        mov al, ch
        out dx, al
        add dx, 2
        mov al, [cs:rate]
        and al, 1Fh             ; data bits, stop bits, parity
        out dx, al
        sub dx, 3
        jmp status

; 19200, 38400, 300, 600, 1200, 2400, 4800, 9600
divisors dw 6, 3, 384, 192, 96, 48, 24, 12

; Waits for room (and CTS, when asked for), then sends AL.
transmit:
        mov cl, al
.wait:
        call room
        jz .wait
        mov al, cl
        out dx, al
        jmp status

; ZF clear when a byte may be sent now.
room:
        add dx, 5
        in al, dx
        inc dx
        mov ah, al
        in al, dx
        sub dx, 6
        test ah, 20h
        jz .no
        test byte [cs:flow], 02h
        jz .yes
        test al, 10h            ; CTS
        jz .no
.yes:
        or al, 1                ; ZF clear
        ret
.no:
        cmp al, al              ; ZF set
        ret

transmit_no_wait:
        mov cl, al
        call room
        jz .full
        mov al, cl
        out dx, al
        mov ax, 1
        ret
.full:
        xor ax, ax
        ret

receive:
        cmp byte [cs:holding], 0
        je .wait
        mov byte [cs:holding], 0
        mov al, [cs:held]
        xor ah, ah
        ret
.wait:
        add dx, 5
.poll:
        in al, dx
        test al, 01h
        jz .poll
        sub dx, 5
        in al, dx
        xor ah, ah
        ret

peek:
        cmp byte [cs:holding], 0
        jne .held
        add dx, 5
        in al, dx
        sub dx, 5
        test al, 01h
        jz .none
        in al, dx
        mov [cs:held], al
        mov byte [cs:holding], 1
.held:
        mov al, [cs:held]
        xor ah, ah
        ret
.none:
        mov ax, 0FFFFh
        ret

init:
        add dx, 4
        in al, dx
        or al, 03h              ; DTR and RTS
        out dx, al
        sub dx, 4
        mov ax, 1954h
        mov bx, 1B05h           ; the highest function, the revision
        ret

deinit:
        ret

dtr:
        mov cl, al
        add dx, 4
        in al, dx
        and al, 0FEh
        test cl, cl
        jz .set
        or al, 01h
.set:
        out dx, al
        sub dx, 4
        ret

timer:
        mov ax, 121Ch           ; 18 ticks a second on interrupt 1Ch
        mov dx, 55              ; milliseconds a tick
        ret

flush:
        add dx, 5
.wait:
        in al, dx
        test al, 40h
        jz .wait
        sub dx, 5
        ret

purge_out:
        ret

purge_in:
        mov byte [cs:holding], 0
        add dx, 5
.more:
        in al, dx
        test al, 01h
        jz .done
        sub dx, 5
        in al, dx
        add dx, 5
        jmp .more
.done:
        sub dx, 5
        ret

flow_control:
        mov [cs:flow], al
        ret

; Copies up to CX bytes of the information to ES:DI; AX: how many.
driver_info:
        mov [cs:info_segment], cs
        mov ax, info_end - info
        cmp cx, ax
        jae .copy
        mov ax, cx
.copy:
        push ds
        push di
        push cs
        pop ds
        mov si, info
        mov cx, ax
        cld
        rep movsb
        pop di
        pop ds
        ret

resident_end:

install:
        xor dx, dx
.lock:
        push dx
        call base_of
        jc .next
        add dx, 3
        mov al, 80h             ; DLAB: the divisor 1, 115200 bps
        out dx, al
        sub dx, 3
        mov al, 1
        out dx, al
        inc dx
        xor al, al
        out dx, al
        add dx, 2
        mov al, 03h             ; 8N1
        out dx, al
.next:
        pop dx
        inc dx
        cmp dx, 2
        jb .lock
        mov ax, 3514h
        int 21h
        mov [old_14], bx
        mov [old_14 + 2], es
        mov dx, handler
        mov ax, 2514h
        int 21h
        mov dx, (resident_end - $$ + 100h + 15) / 16
        mov ax, 3100h
        int 21h
