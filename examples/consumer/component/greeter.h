/*
 * greeter.h - the interface the greeter component hands out for id 1. Its
 * layout is the component's own business: the broker only passes the
 * pointer on, and a client that wants the interface includes this header.
 */
#ifndef GREETER_H
#define GREETER_H

#include <stddef.h>

#define GREETER_INTERFACE_ID 1u

typedef struct greeter_interface {
  /* Writes "Hello, <name>!" into out (at most size bytes, always ended by
   * a 0 byte when size > 0); returns the length the whole greeting needs. */
  size_t (*greet)(const char *name, char *out, size_t size);
  /* How many times class-open ran in this process: 1 per load. */
  unsigned (*loads)(void);
} greeter_interface;

#endif /* GREETER_H */
