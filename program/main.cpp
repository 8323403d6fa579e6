// The process entry. SDL's own name for the program's main function is kept so the start-up reads the same on
// every platform; on Linux plain main hands straight to it.

extern "C" int SDL_main(int argc, char* argv[]);

int main(int argc, char* argv[]) {
    return SDL_main(argc, argv);
}
