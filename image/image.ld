/* The plug-in image: the code segment from load-image offset 0 (the kit's
   header, stub, routines, table and stubs first), then the data segment on
   the next paragraph with its own offsets from 0.  Segment words are listed
   in .segrel, which the image writer reads and leaves out of the image. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(kit_dos_stub)

SECTIONS
{
  .code 0 : AT(0)
  {
    KEEP(*(.kit))
    *(.text .text.*)
  }
  code_end = .;
  DATA_PARA = (code_end + 15) >> 4;

  .data 0 : AT(DATA_PARA << 4)
  {
    KEEP(*(.abcd))
    *(.rodata .rodata.*)
    *(.data .data.*)
  }
  data_end = .;

  .bss (NOLOAD) :
  {
    bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
  }
  bss_end = .;

  /* The kit runs no constructors: the plug-in's statics are constant or zero. */
  .constructors (NOLOAD) : { *(.init_array*) *(.ctors*) *(.fini_array*) *(.dtors*) }
  ASSERT(SIZEOF(.constructors) == 0, "the plug-in has static constructors, which the kit does not run")

  .segrel 0 (INFO) : { KEEP(*(.segrel)) }

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.group) }
}
