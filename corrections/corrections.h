// Count-rate corrections.
//
// Three small routines for counting data, independent of the projection tool
// and of the array library. They keep no state and allocate nothing.
//
// A time text names a moment as hours, minutes and seconds between colons,
// "HH:MM:SS". The fields are found by position, not by scanning for digits:
// hours are the two characters just before the first ':', minutes the (up to)
// two just after it, seconds the (up to) two just after the last ':'. Each field
// is read as a decimal number as far as one is formed (white space first, a
// sign, a decimal point), a field without one counts as 0, and nothing else in
// the text matters. So "start 06:30:15" is 23415 s, "12:34" is 45274 s (one
// colon gives minutes and seconds alike), "1a:2b:3c" is 3723 s, and 99:99:99 is
// taken as it stands, with no range check.
//
// A counting system that cannot register an event for a time tau after each one
// it sees, with that dead period restarted by every event, measures m = n·exp(-tau·n)
// for a true rate n. The dead-time factor is n/m, the number a measured rate is
// multiplied by to give the true one, with tau = 2.8 µs. Only rates up to
// 1/(e·tau), about 131385.5 per second, come from some true rate; the factor then
// runs from 1 up to about e.
//
// Counts gathered over a frame of length D centred on time x after the
// reference moment are low by the mean of the decay over that frame. The decay
// factor undoes that for a half-life of six hours:
//   factor = k·D / (exp(-k·(x - D/2)) - exp(-k·(x + D/2))),  k = ln 2 / 21600 s,
// which is 2^(x/T) up to the averaging, so one half-life after the reference
// moment a frame of a minute gets just under 2.
#pragma once

#include <cstdint>

// Outcomes of parse_time_text. Both failures are the one format error of
// time_to_seconds.
enum class time_text_status {
  ok,
  no_colon,         // the text holds no ':'
  hours_cut_short,  // the first ':' is the text's first or second character,
                    // so two characters of hours do not fit before it
};

// The format error of a time text, as time_to_seconds writes it.
inline constexpr const char* time_text_error = "string format for time is not right";

// Reads a time text (a zero-terminated string) into seconds:
// (hours * 60 + minutes) * 60 + seconds, formed in double in that order.
// On ok the value is stored in *seconds; otherwise *seconds is left alone.
// Never reads outside the text, whatever its characters, and never ends the
// process: this is the form to use on texts from outside.
time_text_status parse_time_text(const char* text, double* seconds);

// parse_time_text for texts that are known to be well formed. On a format
// error it writes "string format for time is not right" and a line end on
// standard output and ends the process with status 1 through exit(), so exit
// handlers run and open streams are flushed; it then returns nothing.
double time_to_seconds(const char* text);

// The dead-time factor n/m for a measured rate m in events per second (tau is
// 2.8e-6 s).
// Domain 0 < m <= 1/(e·tau): n is found by the fixed-point iteration
// n <- m·exp(tau·n) from n = m, stopped at the first step whose relative change
// (n_new - n)/n is below 1e-9, and the result is n_new/m, at least 1. Steps grow
// sharply near the top of the domain (some tens of thousands at its very end).
// Negative m stop after one step with exp(tau·m).
// Always returns: m = 0 (either sign) gives 1, the limit of n/m as m falls to 0;
// m = -infinity gives 0, the limit of exp(tau·m); m above 1/(e·tau), +infinity
// and NaN give NaN at once, since no true rate gives them.
double deadtime_factor(double m);

// Replaces each of frames[0 .. count - 1], the time in seconds of a frame's
// middle after the reference moment, by that frame's decay factor for a frame
// duration of `duration` seconds. T (21600 s, from the text "06:00:00"), ln 2
// and duration / 2 are held as float; the rest is worked in double and each
// factor rounded to float. An element equal to 0 (either sign) becomes exactly 1
// without the formula; a NaN stays NaN; with duration 0 every other element
// becomes NaN (the frame mean is 0/0). A count of 0 or less leaves the array
// untouched and then `frames` is not read.
void decay_factors(float* frames, std::int32_t count, double duration);
