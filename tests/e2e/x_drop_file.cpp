// Drops a file on an X window the way a file manager does, through the XDND protocol (version
// 5): enter, position, the target's status, drop, then the file's URI handed over as the
// selection the target asks for, until the target says it has finished. Exit status 0 when the
// target took the drop, 1 when it refused or did not answer within 5 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// main plays the source of the drop: it checks the target, makes an unmapped window to own the
// selection, sends the opening messages through send_client_message and then answers what arrives
// in one polling loop. The source window's id goes first in each message, as the address for the
// target's replies. The loop returns 0 only on the finished message; a refusal or the deadline
// gives 1.
void send_client_message(Display* display, Window target, Atom type, long l0, long l1, long l2,
                         long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  // Format 32 selects the five longs of data.l, even where a long has 64 bits.
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: x_drop_file WINDOW_ID ABSOLUTE_PATH\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_drop_file: cannot open the display\n");
    return 1;
  }
  const Window target = std::strtoul(argv[1], nullptr, 0);
  const std::string uri = std::string("file://") + argv[2] + "\r\n";
  const Atom aware = XInternAtom(display, "XdndAware", False);
  const Atom enter = XInternAtom(display, "XdndEnter", False);
  const Atom position = XInternAtom(display, "XdndPosition", False);
  const Atom status = XInternAtom(display, "XdndStatus", False);
  const Atom drop = XInternAtom(display, "XdndDrop", False);
  const Atom finished = XInternAtom(display, "XdndFinished", False);
  const Atom selection = XInternAtom(display, "XdndSelection", False);
  const Atom copy = XInternAtom(display, "XdndActionCopy", False);
  const Atom uri_list = XInternAtom(display, "text/uri-list", False);

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A missing property still returns Success, with a count of 0, so both are tested.
  if (XGetWindowProperty(display, target, aware, 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success ||
      count == 0) {
    std::fprintf(stderr, "x_drop_file: the window takes no drops (no XdndAware)\n");
    return 1;
  }
  XFree(data);

  const Window source =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  // Claimed before the target hears of the drag, so that the source can already answer a request
  // for the data.
  XSetSelectionOwner(display, selection, source, CurrentTime);
  // The version sits in the top byte, hence 5 << 24; the low bit stays clear because the one type
  // fits in the message itself.
  send_client_message(display, target, enter, static_cast<long>(source), 5L << 24,
                      static_cast<long>(uri_list), None, None);
  send_client_message(display, target, position, static_cast<long>(source), 0, (50 << 16) | 50,
                      CurrentTime, static_cast<long>(copy));

  // Set with the first accepting status, so that later ones do not send the drop again.
  bool dropped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    // XNextEvent blocks on an empty queue and could overrun the deadline, so it is called only
    // when an event is waiting.
    if (XPending(display) == 0) {
      struct timespec pause {
        0, 5'000'000
      };
      nanosleep(&pause, nullptr);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
      if ((event.xclient.data.l[1] & 1) == 0) {
        std::fprintf(stderr, "x_drop_file: the window refused the drop\n");
        return 1;
      }
      send_client_message(display, target, drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
      dropped = true;
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      // None tells the requestor that the conversion was refused; it stays so for a request for
      // anything but text/uri-list.
      reply.xselection.property = None;
      if (request.target == uri_list) {
        // Written before the notify goes out, since the requestor reads the property once that
        // arrives.
        XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri.data()),
                        static_cast<int>(uri.size()));
        reply.xselection.property = request.property;
      }
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
      // Closing destroys the source window and gives up the selection, so it waits until the
      // target is done with the data.
      XCloseDisplay(display);
      return 0;
    }
  }
  std::fprintf(stderr, "x_drop_file: no answer from the window\n");
  return 1;
}
