@ Three APCS functions calling each other, as the board's compiler lays
@ out their frames: plain and leaf with the usual prologue, args saving
@ its argument registers first.  Assembled once into prologues.h
@ (gen_prologues.sh); the task trace's tests place the words in a
@ synthetic task's memory.
	.text
	.arm
plain:
	mov	ip, sp
	stmfd	sp!, {fp, ip, lr, pc}
	sub	fp, ip, #4
	bl	args
	ldmdb	fp, {fp, sp, pc}
args:
	mov	ip, sp
	stmfd	sp!, {r0-r3}
	stmfd	sp!, {fp, ip, lr, pc}
	sub	fp, ip, #20
	bl	leaf
	ldmdb	fp, {fp, sp, pc}
leaf:
	mov	ip, sp
	stmfd	sp!, {fp, ip, lr, pc}
	sub	fp, ip, #4
	b	.
