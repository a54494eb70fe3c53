/* A stand-in for libalbumlink whose answers tests choose with FAKE_PK_MODE.
 * Every call and every pk_free is appended to the file FAKE_PK_LOG names.
 * Built a second time without pk_free (FAKE_NO_FREE). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* An unset mode becomes "", which matches no special case, so the ordinary answers apply. */
static const char* mode(void) {
  const char* m = getenv("FAKE_PK_MODE");
  return m ? m : "";
}

/* Only "list" uses all four values; the other formats take just s, and fprintf ignores surplus
   arguments. Opening and closing the file on each call keeps the lines in call order and on disk
   when the process ends. */
static void note(const char* fmt, const char* s, int32_t days, double budget, int32_t net) {
  const char* path = getenv("FAKE_PK_LOG");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, fmt, s, days, budget, net);
  fputc('\n', f);
  fclose(f);
}

/* Answers are heap copies because pk_free passes them to free(). The "null" and "garbage" modes
   override whatever text the caller offers. */
static char* answer(const char* text) {
  if (!strcmp(mode(), "null")) return NULL;
  if (!strcmp(mode(), "garbage")) return strdup("not json");
  return strdup(text);
}

char* pk_auth_status(void) {
  note("auth%s", "", 0, 0, 0);
  /* The byte 0xFF can never occur in valid UTF-8. */
  if (!strcmp(mode(), "badutf8")) return strdup("{\"status\":\"ok\xff\"}");
  return answer("{\"status\":\"limited\"}");
}

char* pk_request_auth(void) {
  note("request%s", "", 0, 0, 0);
  return answer("{\"status\":\"restricted\"}");
}

char* pk_list(int32_t days, const char* dir, double budget, int32_t net) {
  note("list %s %d %g %d", dir, days, budget, net);
  const char* m = mode();
  if (!strcmp(m, "denied")) return answer("{\"error\":\"not-authorized\",\"status\":\"denied\"}");
  if (!strcmp(m, "object")) return answer("{}");
  if (!strcmp(m, "count")) return answer("[{\"__truncated\":true,\"__done\":0,\"__total\":250}]");
  if (!strcmp(m, "nototal")) return answer("[{\"__truncated\":true,\"__done\":0,\"__total\":-1}]");
  if (!strcmp(m, "truncated")) {
    char buf[4096] = "[";
    /* Each item ends with a comma, so the closing record can follow directly. */
    for (int i = 0; i < 12; ++i)
      snprintf(buf + strlen(buf), sizeof buf - strlen(buf),
               "{\"uuid\":\"U%d\",\"date\":\"\",\"width\":1,\"height\":1,\"original_filename\":\"\","
               "\"path\":\"/x/U%d.png\",\"ismissing\":false},",
               i, i);
    strcat(buf, "{\"__truncated\":true,\"__done\":12,\"__total\":40}]");
    return answer(buf);
  }
  return answer("[]");
}

#ifndef FAKE_NO_FREE
void pk_free(char* s) {
  /* A null is not logged, so the "free" lines count real answers only. */
  if (!s) return;
  note("free%s", "", 0, 0, 0);
  free(s);
}
#endif
