/* The reset-vector blob: the last 4 KiB below 4 GiB. */
SECTIONS
{
  . = 0xFFFFF000;
  .text : { *(.text.reset) }
  /DISCARD/ : { *(.text .data .bss .note*) }
}
