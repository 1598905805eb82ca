/* Gives .far a page-aligned segment of its own, between the code and the data. */
SECTIONS {
  .far ALIGN(0x1000) + 0x2000 : { *(.far) }
  . = ALIGN(0x1000) + 0x2000;
}
INSERT AFTER .eh_frame;
