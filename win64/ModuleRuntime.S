// The two symbols that code compiled for the Microsoft x64 ABI expects from a runtime library,
// defined inside the DLL so that it links with /nodefaultlib and imports nothing.

// Marks floating-point use; the compiler references it from every object that uses floats.
        .data
        .globl  _fltused
        .p2align 2
_fltused:
        .long   0

// The stack probe the compiler calls before it allocates a frame larger than a page. Windows
// commits stack pages one at a time through a guard page, so every page between the caller's
// stack pointer and its new one must be touched in order, from the top down.
//
// Input: RAX = the frame size in bytes. The caller's stack pointer is RSP + 8 (above the return
// address); the caller subtracts RAX itself afterwards. Uses only R10, R11 and the flags, which
// the convention allows it to change, and no stack, so it needs no unwind information.
        .text
        .globl  __chkstk
        .p2align 4
__chkstk:
        movq    %rax, %r11
        leaq    8(%rsp), %r10
        cmpq    $0x1000, %r11
        jb      2f
1:
        subq    $0x1000, %r10
        testq   %r10, (%r10)
        subq    $0x1000, %r11
        cmpq    $0x1000, %r11
        jae     1b
2:
        subq    %r11, %r10
        testq   %r10, (%r10)
        ret
