    .section .rodata
    .globl tims
    .balign 4
tims:
    .incbin "blob.bin"
