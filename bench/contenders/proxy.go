// A contender for bench/run.sh: what a small Go companion with the standard
// library would do in the add-on's place.
//
//	proxy <listen port> <machine host:port> <www folder> <shell file>
package main

import (
	"bytes"
	"encoding/json"
	"io"
	"log"
	"net/http"
	"net/http/httputil"
	"net/url"
	"os"
	"path/filepath"
	"strconv"
)

// compact re-writes one JSON document without spaces, object keys sorted
// (encoding/json sorts map keys), numbers as the machine wrote them.
func compact(in []byte) ([]byte, error) {
	dec := json.NewDecoder(bytes.NewReader(in))
	dec.UseNumber()
	var v interface{}
	if err := dec.Decode(&v); err != nil {
		return nil, err
	}
	var out bytes.Buffer
	enc := json.NewEncoder(&out)
	enc.SetEscapeHTML(false)
	if err := enc.Encode(v); err != nil {
		return nil, err
	}
	return bytes.TrimSuffix(out.Bytes(), []byte("\n")), nil // Encode ends with a newline
}

func main() {
	if len(os.Args) != 5 {
		log.Fatal("usage: proxy <listen port> <machine host:port> <www folder> <shell file>")
	}
	listen, machine, www, shellName := os.Args[1], os.Args[2], os.Args[3], os.Args[4]
	shell, err := os.ReadFile(filepath.Join(www, shellName))
	if err != nil {
		log.Fatal(err)
	}

	proxy := httputil.NewSingleHostReverseProxy(&url.URL{Scheme: "http", Host: machine})
	// A new machine connection per call, as the add-on makes.
	proxy.Transport = &http.Transport{DisableKeepAlives: true}
	proxy.ErrorHandler = func(w http.ResponseWriter, r *http.Request, err error) {
		if r.Context().Err() == nil { // not when the client hung up, as wrk does at the end of a run
			log.Print(err)
		}
		w.WriteHeader(http.StatusBadGateway)
	}
	proxy.ModifyResponse = func(r *http.Response) error {
		if r.Request.Method != http.MethodPost {
			return nil
		}
		body, err := io.ReadAll(r.Body)
		r.Body.Close()
		if err != nil {
			return err
		}
		if body, err = compact(body); err != nil {
			return err
		}
		r.Body = io.NopCloser(bytes.NewReader(body))
		r.ContentLength = int64(len(body))
		r.Header.Set("Content-Length", strconv.Itoa(len(body)))
		return nil
	}

	mux := http.NewServeMux()
	mux.Handle("/api/", proxy)
	mux.HandleFunc("/"+shellName, func(w http.ResponseWriter, _ *http.Request) {
		w.Header().Set("Content-Type", "text/html; charset=utf-8")
		w.Write(shell)
	})
	mux.Handle("/", http.FileServer(http.Dir(www)))
	log.Fatal(http.ListenAndServe("127.0.0.1:"+listen, mux))
}
