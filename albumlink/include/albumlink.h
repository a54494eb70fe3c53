/* libalbumlink: read access to the photo library through four C functions.
 *
 * pk_auth_status, pk_request_auth and pk_list answer with a NUL-terminated
 * UTF-8 JSON text allocated by the library; the caller hands every answer
 * back to pk_free exactly once. */
#ifndef ALBUMLINK_H
#define ALBUMLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* {"status": word} for the current authorisation, without asking. */
char* pk_auth_status(void);
/* Asks for read-write access when nobody was asked yet and answers
 * {"status": word} once the answer is known. Blocks. */
char* pk_request_auth(void);
/* Screenshots created from the start of the day `days` - 1 days before today,
 * newest first, their originals exported into `exportDir` (absolute). A
 * positive `budgetSeconds` bounds the pass; a non-zero `allowNetwork` lets
 * originals kept only in the cloud be downloaded. */
char* pk_list(int32_t days, const char* exportDir, double budgetSeconds, int32_t allowNetwork);
/* Releases an answer; NULL is ignored. */
void pk_free(char* s);

#ifdef __cplusplus
}
#endif

#endif
