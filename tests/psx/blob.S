# The TIMs the program uploads (blob.bin, written by psxfixture beside this file), read-only.
    .section .rodata
    .globl tims
    .balign 4
tims:
    .incbin "blob.bin"
