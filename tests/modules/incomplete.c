// It can only be loaded for as long as nobody needs the function that it lacks.
int defined_nowhere(int);

int complete(int value) { return value + 1; }
int incomplete(int value) { return defined_nowhere(value); }
