// XML Schema dateTime texts <-> seconds since 1970-01-01T00:00:00 UTC, as the
// EPG index and the index cache carry them ("StartTime", "EndTime").
//
// The values are those of the receiver, whose time_t is signed 32-bit: only the
// years 1970 to 2037 convert, and -1 marks a time that cannot be represented.
// The functions keep no state; they are exported under these plain names.
#ifndef EPG_XSD_DATETIME_H
#define EPG_XSD_DATETIME_H

#include <time.h>

extern "C" {

// Seconds of a broken-down UTC time, without the C library's time zone. Only
// tm_year, tm_mon, tm_mday, tm_hour, tm_min and tm_sec are read; day and time
// fields out of their usual range carry over. -1 for a year outside 1970 to
// 2037, a month outside 0 to 11, or a sum outside 0 to 2^31 - 1.
time_t _xsd_mktime(const struct tm* t);

// Reads "YYYY-MM-DDThh:mm:ss" followed by "Z" (UTC, anything before the "Z"
// ignored), by "+hh:mm"/"-hh:mm" (anything before the sign ignored) or by
// nothing (the receiver's local time, shifted by its current UTC offset).
// Blanks, tabs, line feeds, carriage returns and form feeds around the text are
// ignored. Returns 1 when the whole text was read. On 0, *result may still have
// been written: with -1 for a year out of range, or with the UTC reading of the
// fields when only the "Z" placement or the offset digits are wrong.
int parse_xsd_datetime(const char* text, long* result);

// Writes *t as "YYYY-MM-DDThh:mm:ssZ" (UTC) into buf, at most size bytes with
// the terminating zero. Returns the number of characters written without the
// zero, or 0 (and an empty text when size allows) when it does not fit.
int format_xsd_datetime_gmt(long* t, char* buf, int size);

}

#endif
