/* LBHOST.COM: one segment, loaded by DOS at offset 100h behind the PSP.
   Code, data and stack all live in it (CS = DS = ES = SS). */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) */main.o(.text.resident) *(EXCLUDE_FILE(*/main.o) .text EXCLUDE_FILE(*/main.o) .text.*) }
  .rodata : { *(EXCLUDE_FILE(*/main.o) .rodata EXCLUDE_FILE(*/main.o) .rodata.*) }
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
  /* The command line's code and texts (main.cpp) run once, before the
     configuration is read: they lie behind the stack, where the
     configuration's pool then takes their place. */
  .init : { */main.o(.text .text.* .rodata .rodata.*) }
  init_end = .;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) }
}
ASSERT(SIZEOF(.init_array) == 0, "LBHOST.COM must not need static constructors")
ASSERT(init_end <= 0xFFF0, "LBHOST.COM does not fit into one 64K segment")
/* The configuration's pool (at most 32 KiB) and line buffer lie behind the
   stack: a full pool and a line of 1 KiB must fit. */
ASSERT(stack_top + 32768 + 1024 <= 0x10000, "LBHOST.COM leaves too little room in its segment for the configuration")
