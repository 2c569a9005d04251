/*
 * Bits shared by the server-side function libraries: which symbols the engine may see and the
 * version record that the installer reads from the file without loading it.
 */
#ifndef DILERIX_UDF_COMMON_H
#define DILERIX_UDF_COMMON_H

/* The libraries are built with hidden visibility so that their helpers cannot clash with the
   engine's own symbols or with another module loaded into the same server process. */
#define UDF_EXPORT __attribute__((visibility("default")))

#ifndef UDF_VERSION
#error "UDF_VERSION must come from the build so that the record and the build agree"
#endif

/* A plain NUL-terminated record in its own section: the installer and the support tools find it
   by its magic in the raw file bytes, so they never have to dlopen a library they only inspect.
   "used" keeps the compiler from dropping an object nobody references. */
#define UDF_VERSION_RECORD(description)                                                  \
    __attribute__((used, section(".dilerix_version"))) static const char                 \
        udf_version_record[] = "DILERIX-VERSIONINFO:FileVersion=" UDF_VERSION              \
                               ";LanguageKey=041904E3;CompanyName=Norvalis"                \
                               ";FileDescription=" description ";ProductName=Dilerix"

#endif
