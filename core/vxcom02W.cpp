// The shared library is made of the component archives of core/; this file
// only gives the target a source of its own.
