/*
 * The ATWD clock test's period finding, declared here for its unit tests:
 * the sampling rate from an averaged waveform of the 20 MHz clock, by
 * circular autocorrelation and a parabola through its first peak.
 */
#ifndef WAVE_TICK_KICK_PERIOD_H
#define WAVE_TICK_KICK_PERIOD_H

#include <cstdint>

/* The sampling rate in Hz that puts one period of the 20 MHz clock on the
 * lag of the autocorrelation's first peak; for no peak, the low 32 bits of
 * -20000000 (4274967296). */
uint32_t findPeriod(const uint32_t *waveform);

/* The lag, in samples, of the first peak of 128 autocorrelation values
 * after their first 0: the vertex of the parabola through the last two
 * values of the climb and the first one lower; -1 when c[0] is 0, no value
 * is 0, or the climb reaches index 127. */
float findFirstPeak(const uint32_t *c);

#endif
