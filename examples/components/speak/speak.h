/*
 * speak.h - the interfaces of "speak", the demo text-to-speech engine of
 * examples/components. The module (speak.c) builds against vxcomponent.h and
 * this header only; an application includes this header to use what
 * brk_InterfaceQuery hands it.
 *
 * The module exports three entry points, one per component it serves:
 *   SpeakGetInterface   the engine "tts/speak":   id 1 gives a speak_talk
 *   LettersGetInterface the inline add-on
 *                       "tts/speak/letters":      id 1 gives a speak_spell
 *   VoiceGetInterface   the voice add-ons (DLL "ENGINE", so they run in the
 *                       engine's module):         id 1 gives a speak_voice
 * Id 0 gives each one's interface table; every other id is refused.
 * Texts are ASCII; every out-text is ended by a 0 byte and capacity counts it.
 */
#ifndef SPEAK_SPEAK_H
#define SPEAK_SPEAK_H

#include <vxcom/vxcomponent.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPEAK_ID_INTERFACE 1u

/* The module's own failure words: general codes under a module number of
 * its own (127), built from vxcomponent.h alone. */
#define SPEAK_MODULE 0x7Fu
#define SPEAK_ERR_ARGUMENT /* not a word of letters */ \
  VX_STATUS_MAKE_GENERAL(1, SPEAK_MODULE, 0, VX_GENERAL_INVALID_ARGUMENT)
#define SPEAK_ERR_ROOM /* out is too small */ \
  VX_STATUS_MAKE_GENERAL(1, SPEAK_MODULE, 0, VX_GENERAL_BUFFER_TOO_SMALL)
#define SPEAK_ERR_ID /* no such interface */ \
  VX_STATUS_MAKE_GENERAL(1, SPEAK_MODULE, 0, VX_GENERAL_NOT_PRESENT)

typedef struct speak_talk {
  /* The phonemes of word (letters only, any case), separated by spaces: from
   * the lexicon when it has the word, else from the letter rules. */
  vx_status (*phonemes)(const char *word, char *out, uint32_t capacity);
  /* A lexicon to consult first: size bytes of lines "word PHONEMES...". The
   * module reads it in place, so it must stay valid (mapped) until it is
   * replaced or dropped (null). */
  vx_status (*use_lexicon)(const char *text, uint32_t size);
} speak_talk;

typedef struct speak_spell {
  /* The names of the letters of word, separated by spaces ("bee ee"). */
  vx_status (*spell)(const char *word, char *out, uint32_t capacity);
} speak_spell;

typedef struct speak_voice {
  /* Phonemes with a pitch mark on every vowel: the first at pitch Hz, each
   * later one a tenth lower, as a statement falls ("OW@180"). */
  vx_status (*intone)(const char *phonemes, uint32_t pitch, char *out, uint32_t capacity);
} speak_voice;

#ifdef __cplusplus
}
#endif

#endif /* SPEAK_SPEAK_H */
