/* The yardstick for start-up: the least an ncurses program does to show one
   line and wait for a key. It ends when a key comes or standard input is at its end. */
#include <curses.h>

int main(void) {
    initscr();
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    mvaddstr(LINES - 1, 0, "[? for help]:");
    refresh();
    getch();
    endwin();
    return 0;
}
