/*
 * korvoudf: arithmetic, address and date helpers that the accounting schema calls from its
 * views, triggers and procedures. The databases declare the module as 'korvoudf.dll'; the
 * declarations are kept in declare.sql beside this file.
 *
 * Legacy calling convention: every argument comes by reference, and a SQL NULL may arrive
 * either as a null pointer or as a pointer to a zero value, so every entry point has to cope
 * with both. Text is WIN1251, one byte per character, and is passed through untouched.
 */
/* strnlen is POSIX, not C11. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <ibase.h>
#include <ib_util.h>

#include "udf_common.h"

UDF_VERSION_RECORD("Dilerix server functions");

/* CSTRING(n) sizes from the declarations; n counts the terminating NUL. Reading never goes
   past them, even if the engine were to hand over a buffer without a terminator. */
enum {
    ADDR_PART_SIZE = 100,
    ADDR_LINE_SIZE = 255,
    DATE_TEXT_SIZE = 255
};

UDF_EXPORT double MultDouble(const double *a, const double *b);
UDF_EXPORT double Round100(const double *x);
UDF_EXPORT char *GetCAFullAddr(const char *city, const char *region, const char *address);
UDF_EXPORT char *DateToStr(const ISC_TIMESTAMP *ts, char *out);
UDF_EXPORT char *LDate(const ISC_TIMESTAMP *ts, char *out);

double MultDouble(const double *a, const double *b)
{
    const double x = a ? *a : 0.0;
    const double y = b ? *b : 0.0;
    return x * y;
}

double Round100(const double *x)
{
    const double v = x ? *x : 0.0;
    const double scaled = fabs(v) * 100.0;
    /* Beyond this the value has no cents left to round, and the +0.5 below would overflow. */
    if (isinf(scaled) || isnan(scaled))
        return v;
    /* The client rounds money exactly this way, binary representation error included
       (1.005 gives 1.00): totals computed on the server must agree with it to the kopeck. */
    const double r = trunc(scaled + 0.5) / 100.0;
    if (r == 0.0)
        return 0.0; /* never hand back -0.0: it shows up as "-0,00" in reports */
    return v < 0.0 ? -r : r;
}

/* Points begin and len at the part of s (bounded by size) without surrounding blanks. */
static void trimmed(const char *s, size_t size, const char **begin, size_t *len)
{
    if (!s) {
        *begin = "";
        *len = 0;
        return;
    }
    size_t n = strnlen(s, size);
    size_t b = 0;
    while (b < n && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (n > b && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n'))
        --n;
    *begin = s + b;
    *len = n - b;
}

char *GetCAFullAddr(const char *city, const char *region, const char *address)
{
    struct { const char *s; size_t size; } parts[3] = {
        { region, ADDR_PART_SIZE }, { city, ADDR_PART_SIZE }, { address, ADDR_LINE_SIZE }
    };
    /* Room for every part at full size plus separators, so assembling never truncates and the
       only cut happens in one place below. */
    char line[ADDR_PART_SIZE * 2 + ADDR_LINE_SIZE + 8];
    size_t len = 0;

    for (size_t i = 0; i < 3; ++i) {
        const char *p;
        size_t n;
        trimmed(parts[i].s, parts[i].size, &p, &n);
        if (n == 0)
            continue;
        if (len > 0) {
            line[len++] = ',';
            line[len++] = ' ';
        }
        memcpy(line + len, p, n);
        len += n;
    }

    if (len > ADDR_LINE_SIZE - 1) {
        len = ADDR_LINE_SIZE - 1;
        /* The cut can fall on a ", " or blanks inside the address: the line must not end so. */
        while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == ','))
            --len;
    }

    char *result = ib_util_malloc((long)len + 1);
    if (!result)
        return NULL;
    memcpy(result, line, len);
    result[len] = '\0';
    return result;
}

struct civil_date {
    long long year;
    int month;
    int day;
};

/* ISC_DATE counts days from 17 Nov 1858 (the modified Julian day). The conversion is done
   here rather than through isc_decode_timestamp so that the module needs nothing from the
   client library and behaves the same under every engine build. Works for any int, including
   dates before the epoch (0001-01-01 is day -678575). */
static struct civil_date civil_from_mjd(ISC_DATE mjd)
{
    /* Shift to days since 0000-03-01 in the proleptic Gregorian calendar: starting the year
       in March puts the leap day last, so month lengths follow a fixed 153-day pattern. */
    const long long z = (long long)mjd + 678881;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;                                  /* [0, 146096] */
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; /* [0, 399] */
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           /* [0, 365] */
    const long long mp = (5 * doy + 2) / 153;                                /* March = 0 */
    struct civil_date d;
    d.day = (int)(doy - (153 * mp + 2) / 5 + 1);
    d.month = (int)(mp < 10 ? mp + 3 : mp - 9);
    d.year = yoe + era * 400 + (d.month <= 2);
    return d;
}

/* With the declarations the databases use (no NULL keyword), the engine hands a SQL NULL
   date over as a zeroed timestamp, which is 17 Nov 1858. No document of ours carries that
   date, while a missing date printed as "17.11.1858" would end up on contracts, so day zero
   reads as NULL, the same as a null pointer. */
static int is_null_date(const ISC_TIMESTAMP *ts)
{
    return !ts || ts->timestamp_date == 0;
}

char *DateToStr(const ISC_TIMESTAMP *ts, char *out)
{
    if (!out)
        return out;
    if (is_null_date(ts)) {
        out[0] = '\0';
        return out;
    }
    const struct civil_date d = civil_from_mjd(ts->timestamp_date);
    snprintf(out, DATE_TEXT_SIZE, "%02d.%02d.%04lld", d.day, d.month, d.year);
    return out;
}

/* Genitive month names in WIN1251, as the printed documents expect them. */
static const char *const month_genitive[12] = {
    "\xFF\xED\xE2\xE0\xF0\xFF",         /* января */
    "\xF4\xE5\xE2\xF0\xE0\xEB\xFF",     /* февраля */
    "\xEC\xE0\xF0\xF2\xE0",             /* марта */
    "\xE0\xEF\xF0\xE5\xEB\xFF",         /* апреля */
    "\xEC\xE0\xFF",                     /* мая */
    "\xE8\xFE\xED\xFF",                 /* июня */
    "\xE8\xFE\xEB\xFF",                 /* июля */
    "\xE0\xE2\xE3\xF3\xF1\xF2\xE0",     /* августа */
    "\xF1\xE5\xED\xF2\xFF\xE1\xF0\xFF", /* сентября */
    "\xEE\xEA\xF2\xFF\xE1\xF0\xFF",     /* октября */
    "\xED\xEE\xFF\xE1\xF0\xFF",         /* ноября */
    "\xE4\xE5\xEA\xE0\xE1\xF0\xFF",     /* декабря */
};

char *LDate(const ISC_TIMESTAMP *ts, char *out)
{
    if (!out)
        return out;
    if (is_null_date(ts)) {
        out[0] = '\0';
        return out;
    }
    const struct civil_date d = civil_from_mjd(ts->timestamp_date);
    /* "17 декабря 2026 г.": the day without a leading zero, as in contracts and invoices. */
    snprintf(out, DATE_TEXT_SIZE, "%d %s %04lld \xE3.", d.day, month_genitive[d.month - 1],
             d.year);
    return out;
}
