/* LBHOST.COM: one segment, loaded by DOS at offset 100h behind the PSP.
   Code, data and stack all live in it (CS = DS = ES = SS). */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* The program relies on no constructor of static objects being run. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  . = ALIGN(16);
  __bss_start = .;
  .bss : { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(16);
  _end = .;
  . += 3072;  /* the stack: four times the deepest use of a run (about 700 bytes) and more */
  stack_top = .;
  stack_paragraphs = (stack_top + 15) >> 4;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) }
}
ASSERT(SIZEOF(.init_array) == 0, "LBHOST.COM must not need static constructors")
ASSERT(stack_top <= 0xFFF0, "LBHOST.COM does not fit into one 64K segment")
/* The configuration's pool (at most 32 KiB) and line buffer lie behind the
   stack: a full pool and a line of 2 KiB must fit. */
ASSERT(stack_top + 32768 + 2048 <= 0x10000, "LBHOST.COM leaves too little room in its segment for the configuration")
