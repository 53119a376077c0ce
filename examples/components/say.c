/*
 * say - speaks words through the demo class directory: it opens the broker
 * class, lets "/def" pick the lexicon and the voice for a language, maps the
 * lexicon's data block for the engine, and prints each word's phonemes with
 * the voice's pitch marks and its spelling by the engine's inline add-on.
 *
 *   say CLASSDIR [--lang LANGUAGE] WORD...
 *
 * A plain C program against libvxcom02W.so and the engine's speak.h.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vxcom/vxbroker.h>
#include <vxcom/vxservices.h>

#include "speak/speak.h"

/* ASCII text as UTF-16 (the class directory; enough for a demo). */
static vx_wchar *widen(const char *text) {
  size_t n = strlen(text);
  vx_wchar *out = malloc((n + 1) * sizeof *out);
  if (out == NULL) return NULL;
  for (size_t i = 0; i <= n; ++i) out[i] = (unsigned char)text[i];
  return out;
}

/* UTF-16 text narrowed into out (ASCII; enough for a demo). */
static const char *narrow(const vx_wchar *text, char *out, size_t capacity) {
  size_t i = 0;
  for (; text != NULL && text[i] != 0 && i + 1 < capacity; ++i) out[i] = (char)text[i];
  out[i] = 0;
  return out;
}

static int report(const char *what, vx_status s) {
  char text[128];
  fprintf(stderr, "say: %s: 0x%08X %s\n", what, (unsigned)s,
          narrow(brk_ErrorGetString(s), text, sizeof text));
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: say CLASSDIR [--lang LANGUAGE] WORD...\n");
    return 2;
  }
  const char *language = NULL;
  int first_word = 2;
  if (argc > 3 && strcmp(argv[2], "--lang") == 0) {
    language = argv[3];
    first_word = 4;
  }
  vx_wchar *directory = widen(argv[1]);
  vx_brk_class *cls = NULL;
  vx_brk_object *object = NULL;
  vx_status s = brk_ClassOpenEx(&cls, directory, 0, 0, g_vxNullHandle, NULL);
  free(directory);
  if (VX_FAILED(s)) return report("class open", s);
  s = brk_ObjOpen(&object, "tts/speak", language, cls, NULL);
  if (VX_FAILED(s)) {
    brk_ClassClose(cls);
    return report("object open on tts/speak", s);
  }

  int code = 0;
  char lexicon_name[128] = "", voice_name[128] = "", text[256];
  vx_wchar *info = NULL;
  /* For a "/def" name the info query says which add-on was chosen. */
  if (!VX_FAILED(brk_InfoQuery(object, "lexicon/def", &info))) {
    narrow(info, lexicon_name, sizeof lexicon_name);
    brk_InfoRelease(object, info);
  }
  if (!VX_FAILED(brk_InfoQuery(object, "voice/def", &info))) {
    narrow(info, voice_name, sizeof voice_name);
    brk_InfoRelease(object, info);
  }
  uint32_t pitch = 150;
  const vx_wchar *value = NULL;
  if (!VX_FAILED(brk_TagQuery(object, voice_name, u"PITCH", &value))) {
    pitch = (uint32_t)strtoul(narrow(value, text, sizeof text), NULL, 10);
  }
  printf("language %s: lexicon %s, voice %s at %u Hz\n", language ? language : "(none)",
         lexicon_name, voice_name, (unsigned)pitch);

  speak_talk *talk = NULL;
  speak_voice *voice = NULL;
  speak_spell *spell = NULL;
  vx_handle module_class;
  vx_brk_data *lexicon = NULL;
  const void *bytes = NULL;
  uint32_t size = 0;
  if (VX_FAILED(s = brk_InterfaceQuery(object, "tts/speak", SPEAK_ID_INTERFACE, &module_class,
                                       (void **)&talk)) ||
      VX_FAILED(s = brk_InterfaceQuery(object, "voice/def", SPEAK_ID_INTERFACE, &module_class,
                                       (void **)&voice)) ||
      VX_FAILED(s = brk_InterfaceQuery(object, "tts/speak/letters", SPEAK_ID_INTERFACE,
                                       &module_class, (void **)&spell))) {
    code = report("interface query", s);
  } else if (VX_FAILED(s = brk_DataOpen(object, "lexicon/def", &lexicon)) ||
             VX_FAILED(s = brk_DataSizeQuery(object, lexicon, &size)) ||
             VX_FAILED(s = brk_DataMap(object, lexicon, 0, 0, &bytes))) {
    code = report("lexicon data", s);
  } else {
    talk->use_lexicon(bytes, size);
    for (int i = first_word; i < argc; ++i) {
      char phonemes[256], intoned[512], spelled[512];
      if (VX_FAILED(s = talk->phonemes(argv[i], phonemes, sizeof phonemes)) ||
          VX_FAILED(s = voice->intone(phonemes, pitch, intoned, sizeof intoned)) ||
          VX_FAILED(s = spell->spell(argv[i], spelled, sizeof spelled))) {
        fprintf(stderr, "say: cannot say '%s' (0x%08X)\n", argv[i], (unsigned)s);
        code = 1;
        continue;
      }
      printf("%s: %s | spelled %s\n", argv[i], intoned, spelled);
    }
    talk->use_lexicon(NULL, 0);
  }
  if (bytes != NULL) brk_DataUnmap(object, lexicon, bytes);
  if (lexicon != NULL) brk_DataClose(object, lexicon);
  if (spell != NULL) brk_InterfaceRelease(object, spell);
  if (voice != NULL) brk_InterfaceRelease(object, voice);
  if (talk != NULL) brk_InterfaceRelease(object, talk);
  if (VX_FAILED(s = brk_ObjClose(object))) code = report("object close", s);
  if (VX_FAILED(s = brk_ClassClose(cls))) code = report("class close", s);
  return code;
}
