// Program entry: placeholder until the daemon arrives.
int main() { return 0; }
