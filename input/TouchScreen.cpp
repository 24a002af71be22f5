// Resistive touch reader: getPoint, setTSPoint, insert_sort.
#include "touchscreen.h"

#include "adc_intf.h"

#define NUM_SAMPLES 3
#define ADC_FULL_SCALE 1023
#define X_PLATE_OHMS 266.0f

// The pressure estimate as a 32-bit integer: truncated toward zero, saturating at the ends of
// the range; NaN gives the most negative value. (A plain cast of these values is undefined.)
static int32_t saturating_int32(float r) {
  if (r != r) return INT32_MIN;
  if (r >= 2147483648.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// Keeps the low 16 bits, two's complement.
static short low16(int32_t v) { return static_cast<short>(static_cast<uint16_t>(v & 0xFFFF)); }

extern "C" {

void insert_sort(int* array, unsigned char size) {
  for (unsigned char i = 1; i < size; i++) {
    const int s = array[i];
    unsigned char j = i;
    while (j > 0 && array[j - 1] > s) {
      array[j] = array[j - 1];
      j--;
    }
    array[j] = s;
  }
}

void setTSPoint(struct TSPoint* p, short x0, short y0, short z0) {
  p->x = x0;
  p->y = y0;
  p->z = z0;
}

void getPoint(struct TSPoint* p) {
  int samples[NUM_SAMPLES];
  int i;

  // Position along X: X+ high, X- low; the Y plate senses through Y+.
  TRISASET = 0x08;  // Y-: input, digital
  ANSELACLR = 0x08;
  TRISASET = 0x02;  // Y+: input, analog
  ANSELASET = 0x02;
  LATACLR = 0x0A;
  TRISACLR = 0x11;  // X+, X-: output, digital
  ANSELACLR = 0x11;
  LATASET = 0x10;  // X+ high
  LATACLR = 0x01;  // X- low
  for (i = 0; i < NUM_SAMPLES; i++) samples[i] = readADC(1);
  insert_sort(samples, NUM_SAMPLES);
  const int x = ADC_FULL_SCALE - samples[NUM_SAMPLES / 2];

  // Position along Y: Y+ high, Y- low; the X plate senses through X-.
  TRISASET = 0x10;  // X+: input, digital
  ANSELACLR = 0x10;
  TRISASET = 0x01;  // X-: input, analog
  ANSELASET = 0x01;
  LATACLR = 0x10;
  TRISACLR = 0x0A;  // Y+, Y-: output, digital
  ANSELACLR = 0x0A;
  LATASET = 0x02;  // Y+ high
  LATACLR = 0x08;  // Y- low
  for (i = 0; i < NUM_SAMPLES; i++) samples[i] = readADC(0);
  insert_sort(samples, NUM_SAMPLES);
  const int y = ADC_FULL_SCALE - samples[NUM_SAMPLES / 2];

  // Pressure: current from Y- (high) through the contact to X+ (low); X- and Y+ sense.
  TRISACLR = 0x10;  // X+: output, digital
  ANSELACLR = 0x10;
  LATACLR = 0x10;  // X+ low
  LATASET = 0x08;  // Y- high
  LATACLR = 0x02;
  TRISASET = 0x02;  // Y+: input, analog
  ANSELASET = 0x02;
  const int z1 = readADC(0);
  const int z2 = readADC(1);

  // r = (z2 / z1 - 1) x x x 266 / 1024, one single-precision operation at a time.
  float r = static_cast<float>(z2);
  r = r / static_cast<float>(z1);
  r = r - 1.0f;
  r = r * static_cast<float>(x);
  r = r * X_PLATE_OHMS;
  r = r / 1024.0f;
  const int32_t z = saturating_int32(r);

  setTSPoint(p, low16(x), low16(y), low16(z));
}
}
