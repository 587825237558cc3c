; The kit's bank-15 code: programs one flash byte. Linked at 0x8000, it lies
; in the flash's last 32 KB, which is code 0x8000-0xFFFF after the port reset.
; Flash-programming mode (P1.0 low) hands code 0x0000-0x7FFF over to RAM and
; MOVX over to the flash chip, so the caller in flash bank 0 cannot do it
; itself; and choosing the target's bank moves code 0x8000-0xFFFF, so the
; routine copies a position-independent part into RAM at 0x0800 and runs the
; command sequence from there.
;
; In: R7 = flash bank (0..15), DPTR = offset in the bank (0..0x7FFF),
;     A = the byte. Out: A = the byte read back when programming completed,
;     B = the first (status) read. Interrupts are held off meanwhile.
; Uses R0-R6, P2.

	.org	0x8000
kitFlashProgram::
	push	IEN0
	clr	EA
	mov	r6,a
	mov	r2,dpl
	mov	r3,dph
	mov	dptr,#inRam
	mov	p2,#0x08
	mov	r0,#0
	mov	r5,#(inRamEnd - inRam)
copy:	clr	a
	movc	a,@a+dptr
	movx	@r0,a
	inc	dptr
	inc	r0
	djnz	r5,copy
	anl	P1,#0xFE		; flash-programming mode
	ljmp	0x0800
back::
	orl	P1,#0x01		; run from flash again
	pop	IEN0
	ret

; Runs at 0x0800 in RAM: relative jumps only.
inRam:
	mov	a,r7
	swap	a
	anl	a,#0xF0
	mov	r4,a
	mov	a,P5
	anl	a,#0x07
	orl	a,r4
	mov	P5,a			; the target's bank at 0x8000-0xFFFF
	mov	dptr,#0x5555
	mov	a,#0xAA
	movx	@dptr,a
	mov	dptr,#0x2AAA
	mov	a,#0x55
	movx	@dptr,a
	mov	dptr,#0x5555
	mov	a,#0xA0
	movx	@dptr,a
	mov	dpl,r2
	mov	a,r3
	orl	a,#0x80
	mov	dph,a
	mov	a,r6
	movx	@dptr,a			; the byte
	movx	a,@dptr			; status: bit 7 the complement of the byte's
	mov	b,a
	mov	r5,#0
poll:	movx	a,@dptr			; data polling until bit 7 is the byte's
	xrl	a,r6
	jnb	ACC.7,done
	djnz	r5,poll
done:	movx	a,@dptr
	mov	r5,a
	mov	a,P5
	anl	a,#0x0F
	orl	a,#0xF0
	mov	P5,a			; bank 15 again
	mov	a,r5
	ljmp	back
inRamEnd:
