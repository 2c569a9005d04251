/*
 * xpath: picks a value out of an XML document kept in a blob. The documents (exchange
 * packets, printed-form data) are stored as WIN1251 bytes even though most of them declare
 * encoding="UTF-8", so the declaration is never trusted: the bytes are recoded here and the
 * parser is told the encoding explicitly.
 *
 * The function runs inside the database server, possibly on several threads at once, on
 * documents that came from outside. Hence: no network, no DTD or external entity loading, no
 * entity substitution by the parser, no output on the server's stderr, no shared mutable
 * state, and every libxml2 object freed on every path.
 */
/* strnlen is POSIX, not C11. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <ibase.h>
#include <libxml/parser.h>
#include <libxml/entities.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include "udf_common.h"

UDF_VERSION_RECORD("Dilerix XPath server function");

/* CSTRING sizes from the declaration, terminating NUL included. */
enum {
    EXPR_SIZE = 200,
    OUT_SIZE = 16384
};

/* Largest segment asked for in one call; the engine's buffer length is an unsigned short. */
#define SEGMENT_CHUNK 32768u
/* A document larger than this is not ours: refuse it instead of letting one query eat the
   server's memory (the recoded copy needs up to three times as much again). */
#define MAX_DOCUMENT_BYTES (64u * 1024u * 1024u)
/* Enough for any sane query on our documents, and it stops a pathological expression (nested
   descendant steps over a big document) from tying up a server thread for minutes. */
#define XPATH_OP_LIMIT 50000000ul

UDF_EXPORT char *XPath1(BLOBCALLBACK blob, const char *expr, char *out);

/* Unicode code points of CP1251 bytes 0x80..0xFF. 0x98 is unassigned in CP1251; it is carried
   as U+0098 so that every byte survives a round trip. */
static const unsigned short cp1251_high[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, /* 80 */
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, /* 88 */
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, /* 90 */
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, /* 98 */
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, /* A0 */
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, /* A8 */
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, /* B0 */
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, /* B8 */
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, /* C0 */
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, /* C8 */
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, /* D0 */
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, /* D8 */
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, /* E0 */
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, /* E8 */
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, /* F0 */
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, /* F8 */
};

static pthread_once_t parser_once = PTHREAD_ONCE_INIT;

static void init_parser(void)
{
    /* libxml2 must be initialised once per process before threads use it concurrently. */
    xmlInitParser();
}

static void silent_generic(void *ctx, const char *msg, ...)
{
    (void)ctx;
    (void)msg;
}

static void silent_structured(void *ctx, xmlErrorPtr error)
{
    (void)ctx;
    (void)error;
}

/* ---- reading the blob ------------------------------------------------------------------ */

struct bytes {
    unsigned char *data;
    size_t len;
    size_t cap;
};

static void bytes_free(struct bytes *b)
{
    free(b->data);
    b->data = NULL;
}

static int bytes_reserve(struct bytes *b, size_t extra)
{
    if (b->cap - b->len >= extra)
        return 1;
    size_t cap = b->cap ? b->cap : SEGMENT_CHUNK;
    while (cap - b->len < extra)
        cap *= 2;
    unsigned char *p = realloc(b->data, cap);
    if (!p)
        return 0;
    b->data = p;
    b->cap = cap;
    return 1;
}

/* Reads every segment. Returns 0 for a null blob, a failed allocation or an oversized
   document; an empty blob reads fine and yields zero bytes. */
static int read_blob(BLOBCALLBACK blob, struct bytes *b)
{
    if (!blob || !blob->blob_handle || !blob->blob_get_segment)
        return 0;

    /* The declared total length only sizes the first allocation; the loop never relies on it. */
    if (blob->blob_total_length > 0 && (size_t)blob->blob_total_length <= MAX_DOCUMENT_BYTES)
        if (!bytes_reserve(b, (size_t)blob->blob_total_length + SEGMENT_CHUNK))
            return 0;

    unsigned empty_reads = 0;
    for (;;) {
        if (!bytes_reserve(b, SEGMENT_CHUNK))
            return 0;
        ISC_USHORT got = 0;
        /* 1: a whole segment, -1: part of a segment longer than the buffer, 0: end of blob. */
        const short status = blob->blob_get_segment(blob->blob_handle, b->data + b->len,
                                                     (ISC_USHORT)SEGMENT_CHUNK, &got);
        if (got > SEGMENT_CHUNK)
            got = SEGMENT_CHUNK;
        b->len += got;
        if (status == 0)
            return 1;
        if (b->len > MAX_DOCUMENT_BYTES)
            return 0;
        /* Zero-length segments are legal, but a handle that never reaches the end must not
           keep a server thread spinning. */
        empty_reads = got ? 0 : empty_reads + 1;
        if (empty_reads > 4096)
            return 0;
    }
}

/* ---- recoding ---------------------------------------------------------------------------- */

static size_t put_code_point(unsigned char *dst, unsigned cp)
{
    if (cp < 0x80) {
        dst[0] = (unsigned char)cp;
        return 1;
    }
    if (cp < 0x800) {
        dst[0] = (unsigned char)(0xC0 | (cp >> 6));
        dst[1] = (unsigned char)(0x80 | (cp & 0x3F));
        return 2;
    }
    dst[0] = (unsigned char)(0xE0 | (cp >> 12));
    dst[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    dst[2] = (unsigned char)(0x80 | (cp & 0x3F));
    return 3;
}

/* Recodes n CP1251 bytes into a NUL-terminated UTF-8 string in dst, which must hold at least
   3 * n + 1 bytes (nothing in CP1251 lies beyond the Basic Multilingual Plane). Returns the
   UTF-8 length. */
static size_t cp1251_to_utf8(const unsigned char *src, size_t n, unsigned char *dst)
{
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = src[i];
        len += put_code_point(dst + len, c < 0x80 ? c : cp1251_high[c - 0x80]);
    }
    dst[len] = '\0';
    return len;
}

/* Room for the recoded expression: three UTF-8 bytes per character, plus the "child::" that
   expr_to_utf8 may insert after each slash. */
#define EXPR_UTF8_SIZE ((EXPR_SIZE - 1) * (3 + 7) + 1)

/* Recodes the expression like the document, with one repair: libxml2 2.9 rejects a root step
   whose name starts with a non-ASCII letter ("/данные/поле" is "Invalid expression"), while
   the same step with an explicit axis is accepted. "/child::name" means exactly "/name", so
   the axis is written out after every slash that a Cyrillic name follows, string literals
   excepted. dst must hold EXPR_UTF8_SIZE bytes for an expression of up to EXPR_SIZE - 1. */
static void expr_to_utf8(const unsigned char *src, size_t n, unsigned char *dst)
{
    static const char axis[] = "child::";
    size_t len = 0;
    unsigned char quote = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = src[i];
        len += put_code_point(dst + len, c < 0x80 ? c : cp1251_high[c - 0x80]);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '/' && i + 1 < n && src[i + 1] >= 0x80) {
            memcpy(dst + len, axis, sizeof axis - 1);
            len += sizeof axis - 1;
        }
    }
    dst[len] = '\0';
}

static int unicode_to_cp1251(unsigned cp)
{
    if (cp < 0x80)
        return (int)cp;
    if (cp >= 0x0410 && cp <= 0x044F) /* А..я, by far the most common */
        return (int)(0xC0 + (cp - 0x0410));
    for (int i = 0; i < 0x40; ++i)
        if (cp1251_high[i] == cp)
            return 0x80 + i;
    return '?';
}

/* Output buffer with a hard limit: every write goes through here, so nothing can overflow
   the caller's CSTRING(16384) whatever the document holds. */
struct sink {
    char *out;
    size_t len;
    size_t max; /* bytes of text allowed, the NUL not counted */
};

static int sink_full(const struct sink *s)
{
    return s->len >= s->max;
}

/* Appends UTF-8 text as CP1251; characters CP1251 lacks become '?', and so does any byte
   that does not start a well-formed sequence. */
static void sink_put_utf8(struct sink *s, const xmlChar *text)
{
    if (!text)
        return;
    const unsigned char *p = text;
    while (*p && !sink_full(s)) {
        unsigned cp;
        size_t extra;
        const unsigned char c = *p;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1Fu;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0Fu;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07u;
            extra = 3;
        } else {
            s->out[s->len++] = '?';
            ++p;
            continue;
        }
        size_t i = 1;
        for (; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) /* also stops at the terminating NUL */
                break;
            cp = (cp << 6) | (p[i] & 0x3Fu);
        }
        if (i <= extra) {
            s->out[s->len++] = '?';
            ++p;
            continue;
        }
        s->out[s->len++] = (char)unicode_to_cp1251(cp);
        p += extra + 1;
    }
}

/* Text of a run of siblings and everything below them, in document order: text and CDATA,
   not comments or processing instructions. References to entities declared in the document
   itself read as their replacement text, as the XPath string() function reads them; external
   entities are never loaded, so there is nothing behind their references. Stops as soon as
   the output is full, so a huge subtree costs no more than the text that fits. Recursion depth
   is bounded by libxml2's nesting limits for elements and entities. */
static void sink_put_children(struct sink *s, xmlNodePtr cur)
{
    for (; cur && !sink_full(s); cur = cur->next) {
        switch (cur->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            sink_put_utf8(s, cur->content);
            break;
        case XML_ELEMENT_NODE:
            sink_put_children(s, cur->children);
            break;
        case XML_ENTITY_REF_NODE: {
            xmlEntityPtr ent = xmlGetDocEntity(cur->doc, cur->name);
            if (ent && (ent->etype == XML_INTERNAL_GENERAL_ENTITY ||
                        ent->etype == XML_INTERNAL_PREDEFINED_ENTITY))
                sink_put_children(s, ent->children);
            break;
        }
        default:
            break;
        }
    }
}

/* The string value of the first selected node. Gathered here rather than with
   xmlNodeGetContent, which copies the whole subtree however little of it fits. */
static void sink_put_node(struct sink *s, xmlNodePtr node)
{
    switch (node->type) {
    case XML_NAMESPACE_DECL:
        sink_put_utf8(s, ((xmlNsPtr)node)->href);
        return;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        sink_put_utf8(s, node->content);
        return;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        sink_put_children(s, node->children);
        return;
    default:
        return;
    }
}

static void sink_put_result(struct sink *s, xmlXPathObjectPtr result)
{
    switch (result->type) {
    case XPATH_NODESET:
        if (result->nodesetval && result->nodesetval->nodeNr > 0 &&
            result->nodesetval->nodeTab[0])
            sink_put_node(s, result->nodesetval->nodeTab[0]);
        return;
    case XPATH_STRING:
        sink_put_utf8(s, result->stringval);
        return;
    case XPATH_NUMBER:
    case XPATH_BOOLEAN: {
        xmlChar *text = xmlXPathCastToString(result);
        sink_put_utf8(s, text);
        xmlFree(text);
        return;
    }
    default:
        return;
    }
}

/* ---- the entry point --------------------------------------------------------------------- */

static void evaluate(const unsigned char *xml, size_t xml_len, const xmlChar *expr,
                     struct sink *s)
{
    /* Not NOENT, DTDLOAD, DTDATTR or DTDVALID: entities stay references and no external
       subset is read. IGNORE_ENC, so that a declaration such as encoding="windows-1251" can
       never switch the decoder away from the UTF-8 handed over here. */
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        XML_PARSE_IGNORE_ENC;
    xmlDocPtr doc = xmlReadMemory((const char *)xml, (int)xml_len, NULL, "UTF-8", options);
    if (!doc)
        return;

    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlXPathContextPtr ctx = root ? xmlXPathNewContext(doc) : NULL;
    if (ctx) {
        /* Stored queries are written as bare names ('tr_d2') relative to the root element. */
        ctx->node = root;
        ctx->error = silent_structured;
        ctx->userData = NULL;
        ctx->opLimit = XPATH_OP_LIMIT;
        xmlXPathObjectPtr result = xmlXPathEval(expr, ctx);
        if (result) {
            sink_put_result(s, result);
            xmlXPathFreeObject(result);
        }
        xmlXPathFreeContext(ctx);
    }
    xmlFreeDoc(doc);
}

char *XPath1(BLOBCALLBACK blob, const char *expr, char *out)
{
    if (!out)
        return out;
    out[0] = '\0';

    const size_t expr_len = expr ? strnlen(expr, EXPR_SIZE - 1) : 0;
    if (expr_len == 0)
        return out;

    pthread_once(&parser_once, init_parser);

    /* The cleanup attribute frees the buffer even if the engine's segment callback throws
       through this frame (the file is compiled with -fexceptions for that). */
    __attribute__((cleanup(bytes_free))) struct bytes raw = { NULL, 0, 0 };
    if (!read_blob(blob, &raw) || raw.len == 0)
        return out;

    unsigned char *xml = malloc(raw.len * 3 + 1);
    if (!xml)
        return out;
    const size_t xml_len = cp1251_to_utf8(raw.data, raw.len, xml);
    bytes_free(&raw); /* not needed any more; lowers the peak for big documents */

    unsigned char expr_utf8[EXPR_UTF8_SIZE];
    expr_to_utf8((const unsigned char *)expr, expr_len, expr_utf8);

    /* These handlers are per thread in libxml2, so silencing them here cannot affect another
       thread; they are put back so that nothing else running on this thread is changed. */
    xmlGenericErrorFunc old_generic = xmlGenericError;
    void *old_generic_ctx = xmlGenericErrorContext;
    xmlStructuredErrorFunc old_structured = xmlStructuredError;
    void *old_structured_ctx = xmlStructuredErrorContext;
    xmlSetGenericErrorFunc(NULL, silent_generic);
    xmlSetStructuredErrorFunc(NULL, silent_structured);

    struct sink s = { out, 0, OUT_SIZE - 1 };
    evaluate(xml, xml_len, expr_utf8, &s);
    out[s.len] = '\0';

    xmlSetStructuredErrorFunc(old_structured_ctx, old_structured);
    xmlSetGenericErrorFunc(old_generic_ctx, old_generic);
    free(xml);
    return out;
}
