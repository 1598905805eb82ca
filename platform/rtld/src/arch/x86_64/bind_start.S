// The lazy-binding trampoline. The PLT jumps here with the object and the relocation's index on
// the stack, above the caller's return address. The target then runs as if it had been called
// directly: every register that can carry an argument is as the caller left it.

#define VECTOR_STATE_MASK 0x46   /* xmm, and the upper parts of ymm and of zmm0 to zmm15 */
#define VECTOR_STATE_SIZE 1664
#define XSAVE_HEADER 512

#define OBJECT -8(%rbp)
#define INDEX -16(%rbp)
#define SAVED_REGISTERS -80(%rbp)

.macro trampoline name, save, restore
    .globl \name
    .type \name, @function
\name:
    .cfi_startproc
    .cfi_def_cfa_offset 24
    // The saved frame pointer takes the index's place, so that stack walks pass through here.
    mov 8(%rsp), %r11
    mov %rbp, 8(%rsp)
    lea 8(%rsp), %rbp
    .cfi_def_cfa %rbp, 16
    .cfi_offset %rbp, -16
    push %r11
    .irp register, rax, rdi, rsi, rdx, rcx, r8, r9, r10
    push %\register
    .endr

    sub $VECTOR_STATE_SIZE, %rsp
    and $-64, %rsp
    .irp offset, 0, 8, 16, 24, 32, 40, 48, 56
    movq $0, XSAVE_HEADER + \offset(%rsp)
    .endr
    mov $VECTOR_STATE_MASK, %eax
    xor %edx, %edx
    \save (%rsp)

    mov OBJECT, %rdi
    mov INDEX, %esi
    call _rtld_bind_or_stop
    mov %rax, %r11

    mov $VECTOR_STATE_MASK, %eax
    xor %edx, %edx
    \restore (%rsp)
    lea SAVED_REGISTERS, %rsp
    .irp register, r10, r9, r8, rcx, rdx, rsi, rdi, rax
    pop %\register
    .endr
    leave
    .cfi_def_cfa %rsp, 8
    .cfi_restore %rbp
    jmp *%r11
    .cfi_endproc
    .size \name, . - \name
.endm

    .text
    trampoline _rtld_bind_start, xsave, xrstor
    trampoline _rtld_bind_start_narrow, fxsave, fxrstor

    .section .note.GNU-stack, "", @progbits
