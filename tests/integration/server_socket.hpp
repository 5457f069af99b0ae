#pragma once
// The state of the server's end of a test's connection: the server runs in the
// test's own process, so its sockets are the test's descriptors too.

// The server's end of the loopback connection whose client end is `client_fd`;
// -1 while the server has not taken the connection.
int server_end_of(int client_fd);

// Whether the socket `fd` holds bytes that it can't send because its peer's
// receive window is closed: it has taken all it can.
bool send_side_full(int fd);
