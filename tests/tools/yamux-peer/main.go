// yamux-peer is an independent peer of the gateway's multiplexed exchange, for interoperability
// tests. It uses Debian's github.com/hashicorp/yamux and is built offline in GOPATH mode:
//
//	GO111MODULE=off GOPATH=/usr/share/gocode go build -o yamux-peer main.go
//
// Modes (the first argument):
//
//	client  -addr H:P  opens -streams streams at once on one session, sends -bytes pseudo-random
//	                   bytes on each while reading the echo, checks every byte, then closes each
//	                   stream; then sends -pings pings. -first TEXT sends TEXT as the extension's
//	                   first message (4-byte big-endian length, then the text) before the data.
//	                   -read-delay D waits D before reading the echo (a client slow to read).
//	goaway  -addr H:P  the library's normal go away in the middle of a transfer: the stream
//	                   open before it must still echo -bytes bytes and end, a stream opened
//	                   after it must be reset by the other side.
//	raw     -addr H:P  speaks the frames itself, to do what the library cannot: -case names the
//	                   check (data-syn, half-close, reset, ping, bad-version, bad-type, even-id,
//	                   dup-syn, window-exceeded; the last five expect go away 1 and the end of
//	                   the session).
//	server  -listen H:P  accepts sessions and echoes every stream until the peer's FIN, then
//	                   closes it; with -relay, each stream's first message (4-byte big-endian
//	                   length, then "host:port") names a TCP target instead, and the stream is
//	                   relayed to it both ways (a relay like the gateway's, for benchmarks).
//	                   Prints "LISTEN host:port" once listening; ends when standard input closes
//	                   or -timeout passes.
//
// TLS: -cert and -key give this side's certificate (the client's certificate in client and raw
// modes); -server-pin names a PEM certificate that the server must present (its chain is not
// verified: the gateway's certificate is self-signed); -client-pin, in server mode, a PEM
// certificate whose public key a client must present; -plain turns TLS off; -tls12 limits the
// connection to TLS 1.2.
//
// Exit status: 0 when every check passed, 1 when one failed (reason on standard error), 2 for a
// usage error. Every wait has the -timeout deadline.
package main

import (
	"bytes"
	"crypto/tls"
	"crypto/x509"
	"encoding/binary"
	"encoding/pem"
	"errors"
	"flag"
	"fmt"
	"io"
	"io/ioutil"
	"math/rand"
	"net"
	"os"
	"sync"
	"time"

	"github.com/hashicorp/yamux"
)

var (
	addr       = flag.String("addr", "", "server address (client and raw modes)")
	listen     = flag.String("listen", "127.0.0.1:0", "listen address (server mode)")
	certFile   = flag.String("cert", "", "PEM certificate of this side")
	keyFile    = flag.String("key", "", "PEM private key of this side")
	serverPin  = flag.String("server-pin", "", "PEM certificate the server must present")
	clientPin  = flag.String("client-pin", "", "PEM certificate whose key a client must present")
	plain      = flag.Bool("plain", false, "no TLS")
	tls12      = flag.Bool("tls12", false, "TLS 1.2 only")
	streams    = flag.Int("streams", 16, "concurrent streams (client mode)")
	size       = flag.Int("bytes", 1<<20, "bytes sent on each stream (client mode)")
	first      = flag.String("first", "", "first message of each stream (client mode)")
	pings      = flag.Int("pings", 3, "pings after the transfers (client mode)")
	readDelay  = flag.Duration("read-delay", 0, "wait before reading the echo (client mode)")
	relay      = flag.Bool("relay", false, "relay each stream to the target its first message names (server mode)")
	rawCase    = flag.String("case", "", "check to run (raw mode)")
	timeout    = flag.Duration("timeout", 60*time.Second, "deadline of the whole run")
	windowSize = uint32(256 * 1024)
)

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "yamux-peer: "+format+"\n", args...)
	os.Exit(1)
}

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: yamux-peer client|raw|server [flags]")
		os.Exit(2)
	}
	mode := os.Args[1]
	if err := flag.CommandLine.Parse(os.Args[2:]); err != nil {
		os.Exit(2)
	}
	time.AfterFunc(*timeout, func() { fail("deadline of %v passed", *timeout) })
	switch mode {
	case "client":
		runClient()
	case "goaway":
		runGoAway()
	case "raw":
		runRaw()
	case "server":
		runServer()
	default:
		fmt.Fprintln(os.Stderr, "unknown mode", mode)
		os.Exit(2)
	}
}

func readPEMCertificate(path string) *x509.Certificate {
	data, err := ioutil.ReadFile(path)
	if err != nil {
		fail("reading %s: %v", path, err)
	}
	block, _ := pem.Decode(data)
	if block == nil {
		fail("%s holds no PEM block", path)
	}
	cert, err := x509.ParseCertificate(block.Bytes)
	if err != nil {
		fail("parsing %s: %v", path, err)
	}
	return cert
}

func baseTLSConfig() *tls.Config {
	config := &tls.Config{MinVersion: tls.VersionTLS12}
	if *tls12 {
		config.MaxVersion = tls.VersionTLS12
	}
	if *certFile != "" {
		pair, err := tls.LoadX509KeyPair(*certFile, *keyFile)
		if err != nil {
			fail("loading the key pair: %v", err)
		}
		config.Certificates = []tls.Certificate{pair}
	}
	return config
}

func dial() net.Conn {
	if *plain {
		conn, err := net.DialTimeout("tcp", *addr, *timeout)
		if err != nil {
			fail("connect: %v", err)
		}
		return conn
	}
	config := baseTLSConfig()
	// The gateway's certificate is self-signed and names no host: pin it instead of verifying.
	config.InsecureSkipVerify = true
	if *serverPin != "" {
		want := readPEMCertificate(*serverPin).Raw
		config.VerifyPeerCertificate = func(raw [][]byte, _ [][]*x509.Certificate) error {
			if len(raw) == 0 || !bytes.Equal(raw[0], want) {
				return errors.New("server presented another certificate")
			}
			return nil
		}
	}
	dialer := &net.Dialer{Timeout: *timeout}
	conn, err := tls.DialWithDialer(dialer, "tcp", *addr, config)
	if err != nil {
		fail("TLS connect: %v", err)
	}
	return conn
}

func yamuxConfig() *yamux.Config {
	config := yamux.DefaultConfig()
	config.EnableKeepAlive = false
	config.AcceptBacklog = 1024
	config.ConnectionWriteTimeout = *timeout
	config.LogOutput = os.Stderr
	return config
}

func pattern(seed int64, n int) []byte {
	data := make([]byte, n)
	rand.New(rand.NewSource(seed)).Read(data)
	return data
}

func lengthPrefixed(text string) []byte {
	message := make([]byte, 4+len(text))
	binary.BigEndian.PutUint32(message, uint32(len(text)))
	copy(message[4:], text)
	return message
}

// One stream: write the data while reading the echo; every byte must come back in order.
func echoOnStream(session *yamux.Session, index int) error {
	stream, err := session.OpenStream()
	if err != nil {
		return fmt.Errorf("open: %v", err)
	}
	defer stream.Close()
	if *first != "" {
		if _, err := stream.Write(lengthPrefixed(*first)); err != nil {
			return fmt.Errorf("first message: %v", err)
		}
	}
	if err := echoed(stream, pattern(int64(index)+1, *size), *readDelay); err != nil {
		return fmt.Errorf("stream %d: %v", stream.StreamID(), err)
	}
	return nil
}

func runClient() {
	session, err := yamux.Client(dial(), yamuxConfig())
	if err != nil {
		fail("session: %v", err)
	}
	var wait sync.WaitGroup
	errs := make(chan error, *streams)
	for i := 0; i < *streams; i++ {
		wait.Add(1)
		go func(index int) {
			defer wait.Done()
			if err := echoOnStream(session, index); err != nil {
				errs <- err
			}
		}(i)
	}
	wait.Wait()
	close(errs)
	for err := range errs {
		fail("%v", err)
	}
	for i := 0; i < *pings; i++ {
		if _, err := session.Ping(); err != nil {
			fail("ping: %v", err)
		}
	}
	session.Close()
	fmt.Printf("OK streams=%d bytes=%d\n", *streams, *size)
}

// Writes the data while reading its echo (the echo fills our window while we write); the
// reading starts after the delay.
func echoed(stream *yamux.Stream, data []byte, delay time.Duration) error {
	writeErr := make(chan error, 1)
	go func() {
		_, err := stream.Write(data)
		writeErr <- err
	}()
	time.Sleep(delay)
	echo := make([]byte, len(data))
	if _, err := io.ReadFull(stream, echo); err != nil {
		return fmt.Errorf("reading the echo: %v", err)
	}
	if err := <-writeErr; err != nil {
		return fmt.Errorf("write: %v", err)
	}
	if !bytes.Equal(echo, data) {
		return fmt.Errorf("the echo differs")
	}
	return nil
}

func runGoAway() {
	session, err := yamux.Client(dial(), yamuxConfig())
	if err != nil {
		fail("session: %v", err)
	}
	open, err := session.OpenStream()
	if err != nil {
		fail("open: %v", err)
	}
	data := pattern(1, *size)
	half := len(data) / 2
	if err := echoed(open, data[:half], 0); err != nil {
		fail("before the go away: %v", err)
	}
	if err := session.GoAway(); err != nil {
		fail("go away: %v", err)
	}
	late, err := session.OpenStream()
	if err != nil {
		fail("open after the go away: %v", err)
	}
	// An accepted stream would wait for data that never comes: a reset is due at once.
	late.SetReadDeadline(time.Now().Add(10 * time.Second))
	if n, err := late.Read(make([]byte, 1)); err != yamux.ErrConnectionReset {
		fail("stream opened after the go away: read %d bytes, %v instead of a reset", n, err)
	}
	if err := echoed(open, data[half:], 0); err != nil {
		fail("after the go away: %v", err)
	}
	// Our end of the open stream is answered with the other side's.
	open.Close()
	if n, err := open.Read(make([]byte, 1)); err != io.EOF {
		fail("end of the open stream: read %d bytes, %v instead of its end", n, err)
	}
	session.Close()
	fmt.Println("OK goaway")
}

func runServer() {
	listener, err := net.Listen("tcp", *listen)
	if err != nil {
		fail("listen: %v", err)
	}
	var config *tls.Config
	if !*plain {
		config = baseTLSConfig()
		config.ClientAuth = tls.RequireAnyClientCert
		config.SessionTicketsDisabled = true
		if *clientPin != "" {
			want := readPEMCertificate(*clientPin).RawSubjectPublicKeyInfo
			config.VerifyPeerCertificate = func(raw [][]byte, _ [][]*x509.Certificate) error {
				cert, err := x509.ParseCertificate(raw[0])
				if err != nil || !bytes.Equal(cert.RawSubjectPublicKeyInfo, want) {
					return errors.New("client key not admitted")
				}
				return nil
			}
		}
	}
	fmt.Printf("LISTEN %s\n", listener.Addr().String())
	go func() {
		io.Copy(ioutil.Discard, os.Stdin)
		os.Exit(0)
	}()
	for {
		conn, err := listener.Accept()
		if err != nil {
			fail("accept: %v", err)
		}
		if config != nil {
			conn = tls.Server(conn, config)
		}
		go serveSession(conn)
	}
}

func serveSession(conn net.Conn) {
	session, err := yamux.Server(conn, yamuxConfig())
	if err != nil {
		conn.Close()
		return
	}
	for {
		stream, err := session.AcceptStream()
		if err != nil {
			return
		}
		if *relay {
			go relayStream(stream)
			continue
		}
		go func(stream *yamux.Stream) {
			// Echo until the peer's FIN, then answer with ours.
			io.Copy(stream, stream)
			stream.Close()
		}(stream)
	}
}

// Relays a stream to the target its first message names, in both directions, each until its
// end; the stream's FIN half-closes the target connection and the target's end closes the stream.
func relayStream(stream *yamux.Stream) {
	defer stream.Close()
	var length [4]byte
	if _, err := io.ReadFull(stream, length[:]); err != nil {
		return
	}
	size := binary.BigEndian.Uint32(length[:])
	if size == 0 || size > 4096 {
		return
	}
	target := make([]byte, size)
	if _, err := io.ReadFull(stream, target); err != nil {
		return
	}
	conn, err := net.DialTimeout("tcp", string(target), 5*time.Second)
	if err != nil {
		return
	}
	defer conn.Close()
	done := make(chan struct{})
	go func() {
		io.Copy(conn, stream)
		conn.(*net.TCPConn).CloseWrite()
		close(done)
	}()
	io.Copy(stream, conn)
	stream.Close()
	<-done
}

// ---- raw frames ----

const (
	typeData   = 0
	typeWindow = 1
	typePing   = 2
	typeGoAway = 3
	flagSYN    = 1
	flagACK    = 2
	flagFIN    = 4
	flagRST    = 8
)

type frame struct {
	version, kind byte
	flags         uint16
	id, length    uint32
	payload       []byte
}

type rawSession struct {
	conn   net.Conn
	frames chan frame
	ended  chan error
	// Set before breaking the protocol: the peer may close while a frame is still being
	// written, and only its go away matters then.
	lenient bool
}

func newRawSession() *rawSession {
	s := &rawSession{conn: dial(), frames: make(chan frame, 1<<16), ended: make(chan error, 1)}
	go func() {
		header := make([]byte, 12)
		for {
			if _, err := io.ReadFull(s.conn, header); err != nil {
				s.ended <- err
				close(s.frames)
				return
			}
			f := frame{version: header[0], kind: header[1],
				flags: binary.BigEndian.Uint16(header[2:]), id: binary.BigEndian.Uint32(header[4:]),
				length: binary.BigEndian.Uint32(header[8:])}
			if f.kind == typeData && f.length > 0 {
				f.payload = make([]byte, f.length)
				if _, err := io.ReadFull(s.conn, f.payload); err != nil {
					s.ended <- err
					close(s.frames)
					return
				}
			}
			s.frames <- f
		}
	}()
	return s
}

func (s *rawSession) send(version, kind byte, flags uint16, id, length uint32, payload []byte) {
	message := make([]byte, 12+len(payload))
	message[0], message[1] = version, kind
	binary.BigEndian.PutUint16(message[2:], flags)
	binary.BigEndian.PutUint32(message[4:], id)
	binary.BigEndian.PutUint32(message[8:], length)
	copy(message[12:], payload)
	if _, err := s.conn.Write(message); err != nil && !s.lenient {
		fail("write: %v", err)
	}
}

func (s *rawSession) data(flags uint16, id uint32, payload []byte) {
	s.send(0, typeData, flags, id, uint32(len(payload)), payload)
}

func (s *rawSession) next() frame {
	f, ok := <-s.frames
	if !ok {
		fail("session ended early: %v", <-s.ended)
	}
	if f.version != 0 {
		fail("frame with version %d", f.version)
	}
	return f
}

// Collects the echo of one stream until its FIN, returning window as it goes; `sendMore` runs
// whenever the peer grants more window to this stream (for sending beyond one window).
func (s *rawSession) collectEcho(id uint32, want int, sendMore func(grant uint32)) []byte {
	var echo []byte
	acked := false
	for {
		f := s.next()
		if f.kind == typeGoAway {
			fail("go away %d during the echo", f.length)
		}
		if f.id != id {
			continue
		}
		if f.flags&flagRST != 0 {
			fail("stream %d reset by the peer", id)
		}
		if f.flags&flagACK != 0 {
			acked = true
		}
		switch f.kind {
		case typeData:
			echo = append(echo, f.payload...)
			if len(f.payload) > 0 {
				s.send(0, typeWindow, 0, id, uint32(len(f.payload)), nil)
			}
		case typeWindow:
			if f.length > 0 && sendMore != nil {
				sendMore(f.length)
			}
		}
		if f.flags&flagFIN != 0 {
			if !acked {
				fail("stream %d never acknowledged", id)
			}
			if len(echo) != want {
				fail("stream %d: echo of %d bytes, expected %d", id, len(echo), want)
			}
			return echo
		}
	}
}

func (s *rawSession) ping() {
	s.send(0, typePing, flagSYN, 0, 0xdeadbeef, nil)
	for {
		f := s.next()
		if f.kind == typePing && f.flags&flagACK != 0 {
			if f.length != 0xdeadbeef {
				fail("ping answered with %x", f.length)
			}
			return
		}
	}
}

func (s *rawSession) expectProtocolGoAway() {
	for {
		f, ok := <-s.frames
		if !ok {
			fail("session ended without go away: %v", <-s.ended)
		}
		if f.kind == typeGoAway {
			if f.length != 1 {
				fail("go away %d, expected 1", f.length)
			}
			break
		}
	}
	// Then the session must end.
	for range s.frames {
	}
	fmt.Println("OK go away 1")
}

func runRaw() {
	s := newRawSession()
	switch *rawCase {
	case "data-syn":
		// The first frame of the stream is data carrying SYN, followed by FIN.
		payload := pattern(7, 1000)
		s.data(flagSYN, 1, payload)
		s.send(0, typeWindow, flagFIN, 1, 0, nil)
		if echo := s.collectEcho(1, len(payload), nil); !bytes.Equal(echo, payload) {
			fail("echo differs")
		}
		s.ping()
	case "half-close":
		// Send well beyond one window, FIN on the last data frame; the echo must go on after it.
		payload := pattern(9, 3*int(windowSize)+12345)
		s.send(0, typeWindow, flagSYN, 1, 0, nil)
		window, sent := windowSize, 0
		sendMore := func(grant uint32) {
			window += grant
			for sent < len(payload) && window > 0 {
				n := len(payload) - sent
				if n > 16384 {
					n = 16384
				}
				if uint32(n) > window {
					n = int(window)
				}
				flags := uint16(0)
				if sent+n == len(payload) {
					flags = flagFIN
				}
				s.data(flags, 1, payload[sent:sent+n])
				sent += n
				window -= uint32(n)
			}
		}
		sendMore(0)
		if echo := s.collectEcho(1, len(payload), sendMore); !bytes.Equal(echo, payload) {
			fail("echo differs")
		}
		s.ping()
	case "reset":
		s.data(flagSYN, 1, pattern(3, 5000))
		s.send(0, typeWindow, flagRST, 1, 0, nil)
		payload := pattern(5, 100)
		s.data(flagSYN|flagFIN, 3, payload)
		if echo := s.collectEcho(3, len(payload), nil); !bytes.Equal(echo, payload) {
			fail("echo differs")
		}
		s.ping()
	case "ping":
		s.ping()
		s.ping()
	case "bad-version":
		s.lenient = true
		s.send(1, typeWindow, flagSYN, 1, 0, nil)
		s.expectProtocolGoAway()
		return
	case "bad-type":
		s.lenient = true
		s.send(0, 7, 0, 0, 0, nil)
		s.expectProtocolGoAway()
		return
	case "even-id":
		s.lenient = true
		s.send(0, typeWindow, flagSYN, 2, 0, nil)
		s.expectProtocolGoAway()
		return
	case "dup-syn":
		s.lenient = true
		s.send(0, typeWindow, flagSYN, 1, 0, nil)
		s.send(0, typeWindow, flagSYN, 1, 0, nil)
		s.expectProtocolGoAway()
		return
	case "window-exceeded":
		s.lenient = true
		s.send(0, typeWindow, flagSYN, 1, 0, nil)
		// One frame larger than the whole initial window: beyond it whatever the peer consumed.
		s.data(0, 1, make([]byte, windowSize+1))
		s.expectProtocolGoAway()
		return
	default:
		fmt.Fprintln(os.Stderr, "unknown case", *rawCase)
		os.Exit(2)
	}
	fmt.Println("OK", *rawCase)
}
