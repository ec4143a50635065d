;;; eglot_lsp_test.el --- run by lsp_test.sh: eglot attaches pelmoric --lsp to $LSP_FILE  -*- lexical-binding: t -*-
;; and writes what Emacs shows into $LSP_OUT.
(require 'eglot)
(require 'flymake)
(require 'imenu)
(require 'cl-lib)

(defvar lsp-test-out (getenv "LSP_OUT"))
(defun lsp-test-fail (message)
  (princ (format "FAIL: %s\n" message) #'external-debugging-output)
  (kill-emacs 1))
(defun lsp-test-write (name text)
  (let ((coding-system-for-write 'no-conversion))
    (write-region text nil (expand-file-name name lsp-test-out))))
(defun lsp-test-wait (predicate what)
  (let ((tries 0))
    (while (and (not (funcall predicate)) (< tries 200))
      (accept-process-output nil 0.05)
      (setq tries (1+ tries)))
    (unless (funcall predicate) (lsp-test-fail what))))
(defun lsp-test-read (path)
  (with-temp-buffer
    (let ((coding-system-for-read 'no-conversion)) (insert-file-contents path))
    (buffer-string)))
(defun lsp-test-buffer-text ()
  (save-restriction (widen) (encode-coding-string (buffer-string) 'utf-8-unix)))

;; A code action picked from eglot's own menu, as a user picks it.
(defun lsp-test-run-action (line title)
  (goto-char (point-min))
  (forward-line (1- line))
  (cl-letf (((symbol-function 'completing-read)
             (lambda (_prompt collection &rest _)
               (or (cl-find-if (lambda (choice) (string-prefix-p title choice))
                               (mapcar #'car collection))
                   (lsp-test-fail (format "no action \"%s\"" title))))))
    (let ((last-nonmenu-event 'key))
      (eglot-code-actions (point) nil nil t))))

(setq eglot-sync-connect t
      eglot-autoshutdown t
      eglot-events-buffer-size 0)
(find-file (getenv "LSP_FILE"))
(c++-mode)
(let ((root (file-name-directory (directory-file-name (file-name-directory (getenv "LSP_FILE"))))))
  (eglot '(c++-mode) (cons 'transient root) 'eglot-lsp-server
         (list (getenv "PELMORIC_BIN") "--lsp") "cpp"))
(unless (eglot-current-server) (lsp-test-fail "the server did not start"))

;; The diagnostics, as flymake holds them.
(lsp-test-wait (lambda () (>= (length (flymake-diagnostics)) 3)) "no diagnostics")
(let ((lines
       (mapcar (lambda (d)
                 (format "%d %d %s"
                         (pcase (flymake-diagnostic-type d)
                           ('eglot-error 1) ('eglot-warning 2) (_ 3))
                         (1- (line-number-at-pos (flymake-diagnostic-beg d)))
                         ;; eglot shows the source and the code in front of the message.
                         (replace-regexp-in-string "\\`pelmoric \\[[^]]*\\]: " ""
                                                   (flymake-diagnostic-text d))))
               (flymake-diagnostics))))
  (setq lines (sort lines (lambda (a b)
                            (let ((la (string-to-number (cadr (split-string a))))
                                  (lb (string-to-number (cadr (split-string b)))))
                              (if (/= la lb) (< la lb) (string< a b))))))
  (lsp-test-write "diagnostics.txt" (concat (mapconcat #'identity lines "\n") "\n")))

(let ((before (lsp-test-buffer-text)))
  (lsp-test-run-action 3 "Take the sections of CFoo from")
  (lsp-test-wait (lambda () (not (equal (lsp-test-buffer-text) before)))
                 "the action did not change the buffer"))
(lsp-test-write "buffer.txt" (lsp-test-buffer-text))
(let ((inhibit-message t)) (save-buffer))

;; The head copied to the counterpart, which is not open: the server writes it.
(let* ((master (expand-file-name "../m/a.h" (file-name-directory (getenv "LSP_FILE"))))
       (before (lsp-test-read master)))
  (lsp-test-run-action 1 "Copy the head to")
  (lsp-test-wait (lambda () (not (equal (lsp-test-read master) before)))
                 "the counterpart was not written"))

;; The symbols, through imenu as eglot fills it: grouped by kind, the sections are classes.
(let ((names (mapcar #'car (cdr (assoc "Class" (funcall imenu-create-index-function))))))
  (lsp-test-write "symbols.txt" (concat (mapconcat #'identity names "\n") "\n")))
(eglot-shutdown (eglot-current-server))
(kill-emacs 0)
