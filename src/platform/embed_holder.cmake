# Writes a C file whose object holds the built holder program's bytes:
# cmake -DIMAGE=<holder> -DOUT=<file.c> -P embed_holder.cmake
# Written on every run, so the object is rebuilt whenever the holder is.
file(WRITE "${OUT}" "__asm__(\".section .rodata\\n\"
        \".global varnet_holder_image\\n.balign 16\\nvarnet_holder_image:\\n\"
        \".incbin \\\"${IMAGE}\\\"\\n\"
        \".global varnet_holder_image_end\\nvarnet_holder_image_end:\\n\"
        \".previous\\n\");\n")
