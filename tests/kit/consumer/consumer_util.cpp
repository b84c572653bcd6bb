// A library of the consumer project's own, under a name the kit's stand-in once had.
int ConsumerUtil() { return 1; }
