// The host's register objects: one per register of the table, under its data-sheet name, with
// C linkage, so firmware (and an object module such as taskerel) refers to them by name.
#include "sfr.h"

#define KESTREL_DEFINE_COMPANIONS_1(NAME, PA) \
  kestrel_sfr NAME##CLR = {(PA) + 4u, kestrel_sfr_read, kestrel_sfr_write};  \
  kestrel_sfr NAME##SET = {(PA) + 8u, kestrel_sfr_read, kestrel_sfr_write};  \
  kestrel_sfr NAME##INV = {(PA) + 12u, kestrel_sfr_read, kestrel_sfr_write};
#define KESTREL_DEFINE_COMPANIONS_0(NAME, PA)
#define KESTREL_DEFINE_SFR(NAME, PA, CSI, RESET, READ, FIELDS) \
  kestrel_sfr NAME = {PA, kestrel_sfr_read, kestrel_sfr_write}; \
  KESTREL_DEFINE_COMPANIONS_##CSI(NAME, PA)

extern "C" {
#define KESTREL_NO_FIELD(NAME, FIRST, WIDTH, ACCESS)
KESTREL_SFR_TABLE(KESTREL_DEFINE_SFR, KESTREL_NO_FIELD)
}
