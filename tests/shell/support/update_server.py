#!/usr/bin/env python3
"""A small web server on 127.0.0.1 for the update check's tests.

    update_server.py FOLDER MODE [--lifetime SECONDS] [--connections N]

MODE is "http", "tls" (FOLDER/cert.pem and FOLDER/key.pem) or "stall" (accepts
and then never reads or answers, so a TLS handshake or a request hangs).
A request for /NAME/... is answered from FOLDER/routes/NAME.status (the status
code), NAME.body (the raw body) and NAME.headers (extra header lines, "{port}"
replaced by the server's port); with NAME.trickle present the body goes out
one byte a second. The port is written to FOLDER/port once listening; each
connection and request is logged to FOLDER/log. The server takes at most N
connections and stops by itself after the lifetime.
"""
import argparse
import os
import socket
import ssl
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("folder")
parser.add_argument("mode", choices=["http", "tls", "stall"])
parser.add_argument("--lifetime", type=float, default=60.0)
parser.add_argument("--connections", type=int, default=32)
args = parser.parse_args()

folder = args.folder
routes = os.path.join(folder, "routes")
log_lock = threading.Lock()
held = []


def log(line):
    with log_lock:
        with open(os.path.join(folder, "log"), "a") as f:
            f.write(line + "\n")


def route_file(name, suffix):
    path = os.path.join(routes, name + suffix)
    return path if os.path.isfile(path) else None


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 16384:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def serve(conn, port):
    try:
        conn.settimeout(10)
        if args.mode == "tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                log("handshake-failed " + str(e).replace("\n", " "))
                return
        request = read_request(conn).decode("latin-1")
        lines = request.split("\r\n")
        first = lines[0].split(" ")
        path = first[1] if len(first) > 1 else ""
        agent = ""
        for line in lines[1:]:
            if line.lower().startswith("user-agent:"):
                agent = line.split(":", 1)[1].strip()
        log("request %s %s agent=%s" % (first[0], path, agent))

        name = path.strip("/").split("/")[0]
        status_file = route_file(name, ".status")
        status = open(status_file).read().strip() if status_file else "404"
        body_file = route_file(name, ".body")
        body = open(body_file, "rb").read() if body_file else b""
        headers_file = route_file(name, ".headers")
        extra = open(headers_file).read().replace("{port}", str(port)) if headers_file else ""
        extra = "".join(h.strip() + "\r\n" for h in extra.splitlines() if h.strip())

        head = "HTTP/1.1 %s X\r\nContent-Length: %d\r\nConnection: close\r\n%s\r\n" % (status, len(body), extra)
        conn.sendall(head.encode("latin-1"))
        if route_file(name, ".trickle"):
            for i in range(len(body)):
                conn.sendall(body[i:i + 1])
                time.sleep(1.0)
        else:
            conn.sendall(body)
    except OSError as e:
        log("dropped " + str(e))
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.2)
    port = listener.getsockname()[1]
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))

    end = time.time() + args.lifetime
    accepted = 0
    while time.time() < end and accepted < args.connections:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        accepted += 1
        log("connect")
        if args.mode == "stall":
            held.append(conn)
            continue
        threading.Thread(target=serve, args=(conn, port), daemon=True).start()
    # Stalled connections stay open until the lifetime is over.
    while time.time() < end and held:
        time.sleep(0.2)
    listener.close()


main()
