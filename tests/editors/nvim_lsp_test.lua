-- Run by lsp_test.sh: Neovim's client attaches pelmoric --lsp to $LSP_FILE and writes what it
-- shows into $LSP_OUT.
local out = os.getenv('LSP_OUT')
local function fail(message)
  io.stderr:write('FAIL: ' .. message .. '\n')
  vim.cmd('cquit 1')
end
local function write(name, text)
  local file = assert(io.open(out .. '/' .. name, 'wb'))
  file:write(text)
  file:close()
end
local function buffer_text(buf)
  return table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), '\n') .. '\n'
end

vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('LSP_FILE')))
local buf = vim.api.nvim_get_current_buf()
local client_id = vim.lsp.start_client({
  name = 'pelmoric',
  cmd = { os.getenv('PELMORIC_BIN'), '--lsp' },
  root_dir = vim.fn.fnamemodify(os.getenv('LSP_FILE'), ':h:h'),
})
if not client_id then fail('the server did not start') end
vim.lsp.buf_attach_client(buf, client_id)

-- The diagnostics, as the editor holds them.
if not vim.wait(10000, function() return #vim.diagnostic.get(buf) >= 3 end, 20) then
  fail('no diagnostics')
end
local lines = {}
for _, d in ipairs(vim.diagnostic.get(buf)) do
  table.insert(lines, string.format('%d %d %s', d.severity, d.lnum, d.message))
end
table.sort(lines, function(a, b)
  local la, lb = tonumber(a:match('^%d+ (%d+)')), tonumber(b:match('^%d+ (%d+)'))
  if la ~= lb then return la < lb end
  return a < b
end)
write('diagnostics.txt', table.concat(lines, '\n') .. '\n')

-- A code action picked from the editor's own menu, as a user picks it.
local function run_action(line, title)
  vim.ui.select = function(items, opts, on_choice)
    for _, item in ipairs(items) do
      if opts.format_item(item):sub(1, #title) == title then return on_choice(item) end
    end
    fail('no action "' .. title .. '"')
  end
  vim.api.nvim_win_set_cursor(0, { line, 0 })
  vim.lsp.buf.code_action()
end

local before = buffer_text(buf)
run_action(3, 'Take the sections of CFoo from')
if not vim.wait(10000, function() return buffer_text(buf) ~= before end, 20) then
  fail('the action did not change the buffer')
end
write('buffer.txt', buffer_text(buf))
vim.cmd('silent write')

-- The head copied to the counterpart, which is not open: the server writes it.
local master = vim.fn.fnamemodify(os.getenv('LSP_FILE'), ':h:h') .. '/m/a.h'
local function read(path)
  local file = io.open(path, 'rb')
  local text = file:read('*a')
  file:close()
  return text
end
local master_before = read(master)
run_action(1, 'Copy the head to')
if not vim.wait(10000, function() return read(master) ~= master_before end, 20) then
  fail('the counterpart was not written')
end

local result = vim.lsp.buf_request_sync(buf, 'textDocument/documentSymbol',
  { textDocument = vim.lsp.util.make_text_document_params() }, 10000)
local names = {}
for _, response in pairs(result or {}) do
  for _, symbol in ipairs(response.result or {}) do table.insert(names, symbol.name) end
end
write('symbols.txt', table.concat(names, '\n') .. '\n')

vim.lsp.stop_client(client_id)
vim.wait(2000, function() return vim.lsp.get_client_by_id(client_id) == nil end, 20)
vim.cmd('qall!')
