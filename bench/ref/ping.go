// The reference for the host's "/api/ping": a plain net/http server doing the same gate on
// each request (one Host header equal to the address byte for byte, the token compared in
// constant time, GET or POST only, the body read, the last-seen time kept under a lock for
// a request no other site made) and giving the same answer. Built and run by scripts/bench-ping.
package main

import (
	"crypto/subtle"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"sync"
	"time"
)

var (
	seenLock sync.Mutex
	lastSeen time.Time
)

func plain(w http.ResponseWriter, status int, text string) {
	h := w.Header()
	h.Set("Content-Type", "text/plain; charset=utf-8")
	h.Set("X-Content-Type-Options", "nosniff")
	w.WriteHeader(status)
	io.WriteString(w, text+"\n")
}

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "address to listen on")
	token := flag.String("token", "", "the X-Token every API request must carry")
	flag.Parse()
	l, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	addr := l.Addr().String()
	secret := []byte(*token)
	ok := []byte("{\"ok\":true}\n")
	handler := func(w http.ResponseWriter, r *http.Request) {
		// net/http itself refuses a request with more than one Host header.
		if r.Host != addr {
			plain(w, 403, "forbidden")
			return
		}
		if site := r.Header.Get("Sec-Fetch-Site"); site != "cross-site" && site != "same-site" {
			seenLock.Lock()
			lastSeen = time.Now()
			seenLock.Unlock()
		}
		if r.URL.Path != "/api/ping" {
			plain(w, 404, "404 page not found")
			return
		}
		if subtle.ConstantTimeCompare([]byte(r.Header.Get("X-Token")), secret) != 1 {
			plain(w, 403, "forbidden")
			return
		}
		if r.Method != "GET" && r.Method != "POST" {
			plain(w, 405, "method")
			return
		}
		if _, err := io.ReadAll(io.LimitReader(r.Body, 40<<20)); err != nil {
			return
		}
		h := w.Header()
		h.Set("Content-Type", "application/json; charset=utf-8")
		h.Set("Cache-Control", "no-store")
		w.Write(ok)
	}
	// Printed for the driver, which learns the port from it.
	fmt.Printf("listening %s\n", addr)
	srv := &http.Server{
		Handler:           http.HandlerFunc(handler),
		ReadHeaderTimeout: 10 * time.Second,
		WriteTimeout:      30 * time.Second,
	}
	log.Fatal(srv.Serve(l))
}
