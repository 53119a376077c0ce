/*
 * speak.c - "speak", the demo text-to-speech engine of examples/components:
 * it turns a word into phonemes (from a lexicon the application maps from a
 * data block, else by letter rules), spells words for its inline add-on and
 * marks a falling pitch for its voice add-ons. Built against vxcomponent.h
 * and speak.h only; it links nothing of the library.
 */
#include "speak.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* ---- writing into the caller's buffer ------------------------------------ */

typedef struct out_text {
  char *out;
  uint32_t capacity;
  uint32_t length;
  int overflow;
} out_text;

static void put(out_text *t, const char *text, size_t n) {
  if (t->overflow || t->length + n + 1 > t->capacity) {
    t->overflow = 1;
    return;
  }
  memcpy(t->out + t->length, text, n);
  t->length += (uint32_t)n;
  t->out[t->length] = 0;
}

/* A token, with a space before it unless it is the first. */
static void put_token(out_text *t, const char *token, size_t n) {
  if (t->length > 0) put(t, " ", 1);
  put(t, token, n);
}

static vx_status start(out_text *t, char *out, uint32_t capacity) {
  if (out == NULL || capacity == 0) return SPEAK_ERR_ROOM;
  t->out = out;
  t->capacity = capacity;
  t->length = 0;
  t->overflow = 0;
  out[0] = 0;
  return VX_OK;
}

static vx_status finish(const out_text *t) { return t->overflow ? SPEAK_ERR_ROOM : VX_OK; }

static char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }
static int is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

static int is_word(const char *word) {
  if (word == NULL || *word == 0) return 0;
  for (; *word != 0; ++word) {
    if (!is_letter(*word)) return 0;
  }
  return 1;
}

/* ---- the lexicon ------------------------------------------------------------- */

static const char *g_lexicon;
static uint32_t g_lexicon_size;

/* The phonemes of word in the lexicon: the rest of its line, or null. */
static const char *lexicon_entry(const char *word, size_t *length) {
  const char *p = g_lexicon, *end = g_lexicon + g_lexicon_size;
  while (p != NULL && p < end) {
    const char *line_end = memchr(p, '\n', (size_t)(end - p));
    if (line_end == NULL) line_end = end;
    const char *w = word;
    const char *q = p;
    while (q < line_end && *w != 0 && lower(*q) == lower(*w)) ++q, ++w;
    if (*w == 0 && q < line_end && (*q == ' ' || *q == '\t')) {
      while (q < line_end && (*q == ' ' || *q == '\t')) ++q;
      const char *last = line_end;
      while (last > q && (last[-1] == '\r' || last[-1] == ' ')) --last;
      *length = (size_t)(last - q);
      return q;
    }
    p = line_end + 1;
  }
  return NULL;
}

static vx_status use_lexicon(const char *text, uint32_t size) {
  g_lexicon = text;
  g_lexicon_size = text != NULL ? size : 0;
  return VX_OK;
}

/* ---- letter rules -------------------------------------------------------------- */

static const struct {
  const char *letters;
  const char *phonemes;
} kRules[] = {
    {"th", "TH"}, {"sh", "SH"},  {"ch", "CH"}, {"ph", "F"},  {"ng", "NG"}, {"wh", "W"},
    {"ck", "K"},  {"qu", "K W"}, {"ee", "IY"}, {"ea", "IY"}, {"oo", "UW"}, {"ou", "AW"},
    {"ai", "EY"}, {"ay", "EY"},  {"oa", "OW"}, {"a", "AE"},  {"b", "B"},   {"c", "K"},
    {"d", "D"},   {"e", "EH"},   {"f", "F"},   {"g", "G"},   {"h", "HH"},  {"i", "IH"},
    {"j", "JH"},  {"k", "K"},    {"l", "L"},   {"m", "M"},   {"n", "N"},   {"o", "OW"},
    {"p", "P"},   {"q", "K"},    {"r", "R"},   {"s", "S"},   {"t", "T"},   {"u", "AH"},
    {"v", "V"},   {"w", "W"},    {"x", "K S"}, {"y", "IY"},  {"z", "Z"},
};

static int starts_with(const char *text, const char *prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (lower(*text) != *prefix) return 0;
  }
  return 1;
}

static vx_status phonemes(const char *word, char *out, uint32_t capacity) {
  out_text t;
  vx_status s = start(&t, out, capacity);
  if (VX_FAILED(s)) return s;
  if (!is_word(word)) return SPEAK_ERR_ARGUMENT;
  size_t length = 0;
  const char *entry = lexicon_entry(word, &length);
  if (entry != NULL) {
    put(&t, entry, length);
    return finish(&t);
  }
  size_t n = strlen(word);
  /* A final "e" after a consonant is silent ("note"). */
  if (n > 2 && lower(word[n - 1]) == 'e' && strchr("aeiou", lower(word[n - 2])) == NULL) --n;
  for (size_t i = 0; i < n;) {
    /* A doubled consonant is one sound ("ll"). */
    if (i > 0 && lower(word[i]) == lower(word[i - 1]) && strchr("aeiou", lower(word[i])) == NULL) {
      ++i;
      continue;
    }
    for (size_t r = 0; r < sizeof kRules / sizeof kRules[0]; ++r) {
      size_t k = strlen(kRules[r].letters);
      if (i + k <= n && starts_with(word + i, kRules[r].letters)) {
        put_token(&t, kRules[r].phonemes, strlen(kRules[r].phonemes));
        i += k;
        break;
      }
    }
  }
  return finish(&t);
}

/* ---- the letters add-on ---------------------------------------------------------- */

static const char *const kLetterNames[26] = {
    "ay",  "bee", "cee", "dee", "ee",         "ef", "gee", "aitch", "eye",
    "jay", "kay", "el",  "em",  "en",         "oh", "pee", "cue",   "ar",
    "ess", "tee", "you", "vee", "double-you", "ex", "wy",  "zed"};

static vx_status spell(const char *word, char *out, uint32_t capacity) {
  out_text t;
  vx_status s = start(&t, out, capacity);
  if (VX_FAILED(s)) return s;
  if (!is_word(word)) return SPEAK_ERR_ARGUMENT;
  for (; *word != 0; ++word) {
    const char *name = kLetterNames[lower(*word) - 'a'];
    put_token(&t, name, strlen(name));
  }
  return finish(&t);
}

/* ---- the voices --------------------------------------------------------------- */

static vx_status intone(const char *text, uint32_t pitch, char *out, uint32_t capacity) {
  out_text t;
  vx_status s = start(&t, out, capacity);
  if (VX_FAILED(s)) return s;
  if (text == NULL) return SPEAK_ERR_ARGUMENT;
  while (*text != 0) {
    while (*text == ' ') ++text;
    const char *token = text;
    while (*text != 0 && *text != ' ') ++text;
    if (text == token) break;
    put_token(&t, token, (size_t)(text - token));
    /* Every vowel phoneme starts with a vowel letter. */
    if (strchr("AEIOU", *token) != NULL) {
      char mark[16];
      int n = snprintf(mark, sizeof mark, "@%u", (unsigned)pitch);
      put(&t, mark, (size_t)n);
      pitch -= pitch / 10;
    }
  }
  return finish(&t);
}

/* ---- the contract with the broker ------------------------------------------------- */

/* How many broker classes have this module open; the class handle carries it. */
static uint32_t g_open_classes;

static vx_status class_open(void *broker_object, uint32_t heap, vx_handle *out_class) {
  (void)broker_object; /* not kept: the object may close while the module stays */
  (void)heap;
  out_class->object = &g_open_classes;
  out_class->tag = ++g_open_classes;
  return VX_OK;
}

static vx_status class_close(void *class_object, uint32_t class_tag) {
  (void)class_object;
  (void)class_tag;
  /* The lexicon lives in an application's mapping, which may be gone once
   * no class has the module open. */
  if (g_open_classes > 0 && --g_open_classes == 0) use_lexicon(NULL, 0);
  return VX_OK;
}

static vx_component_table g_table = {NULL, NULL, class_open, class_close};
static speak_talk g_talk = {phonemes, use_lexicon};
static speak_spell g_spell = {spell};
static speak_voice g_voice = {intone};

static vx_status hand_out(uint32_t id, void *iface, void **out_interface) {
  if (out_interface == NULL) return SPEAK_ERR_ARGUMENT;
  if (id == 0) {
    *out_interface = &g_table;
  } else if (id == SPEAK_ID_INTERFACE) {
    *out_interface = iface;
  } else {
    return SPEAK_ERR_ID;
  }
  return VX_OK;
}

__attribute__((visibility("default"))) vx_status SpeakGetInterface(uint32_t id, void **out) {
  return hand_out(id, &g_talk, out);
}

__attribute__((visibility("default"))) vx_status LettersGetInterface(uint32_t id, void **out) {
  return hand_out(id, &g_spell, out);
}

__attribute__((visibility("default"))) vx_status VoiceGetInterface(uint32_t id, void **out) {
  return hand_out(id, &g_voice, out);
}
