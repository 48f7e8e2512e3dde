// The API console: builds a request envelope from the form, sends it with
// fetch exactly as a device page would, and shows the answer for what it
// is. Plain browser JavaScript, no framework, nothing loaded from elsewhere.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  const OTHER = '__other';
  const NONE = '__none';
  // Longest body shown in full in the preview; the size is always shown.
  const PREVIEW_LIMIT = 4000;
  const HISTORY_LIMIT = 50;

  // The Content-Type that the browser sets itself when the page sets none.
  const BROWSER_TYPES = {
    text: 'text/plain;charset=UTF-8',
    blob: null, // a Blob without a type: no Content-Type at all
    formdata: 'multipart/form-data; boundary=… (the browser chooses the boundary)',
    urlsearchparams: 'application/x-www-form-urlencoded;charset=UTF-8',
  };
  const NO_BODY = new Set(['GET', 'HEAD']);
  const KIND_WORDS = { data: 'data', error: 'error', http: 'plain text', other: 'not the library', network: 'fetch failed' };

  const history = [];
  let sequence = 0;
  let defaultEndpoint = '';

  // ---------------------------------------------------------------------
  // The form as one plain object, so that history entries can restore it.

  function readForm() {
    return {
      endpoint: $('endpoint').value,
      version: $('version').value,
      versionOther: $('version-other').value,
      method: $('method').value,
      context: $('context').value,
      params: $('params').value,
      httpMethod: $('http-method').value,
      sendAs: $('send-as').value,
      contentType: $('content-type').value,
      contentTypeOther: $('content-type-other').value,
    };
  }

  function applyForm(state) {
    $('endpoint').value = state.endpoint;
    if (![...$('version').options].some((o) => o.value === state.version)) {
      addVersionOption(state.version);
    }
    $('version').value = state.version;
    $('version-other').value = state.versionOther;
    $('method').value = state.method;
    $('context').value = state.context;
    $('params').value = state.params;
    $('http-method').value = state.httpMethod;
    $('send-as').value = state.sendAs;
    $('content-type').value = state.contentType;
    $('content-type-other').value = state.contentTypeOther;
    update();
  }

  // The requested version, or null to leave "apiVersion" out.
  function chosenVersion(state) {
    if (state.version === NONE) return null;
    if (state.version === OTHER) return state.versionOther;
    return state.version;
  }

  // The Content-Type the page sets, or null when it leaves it to the browser.
  function chosenContentType(state) {
    const type = state.contentType === OTHER ? state.contentTypeOther : state.contentType;
    return type === '' ? null : type;
  }

  // The envelope as text. Version, context and method are JSON strings;
  // params go in exactly as typed, so that a broken body can be sent on
  // purpose. Empty fields are left out.
  function buildBody(state) {
    const members = [];
    const version = chosenVersion(state);
    if (version !== null) members.push(`"apiVersion": ${JSON.stringify(version)}`);
    if (state.context !== '') members.push(`"context": ${JSON.stringify(state.context)}`);
    if (state.method !== '') members.push(`"method": ${JSON.stringify(state.method)}`);
    if (state.params.trim() !== '') members.push(`"params": ${state.params}`);
    return `{${members.join(', ')}}`;
  }

  function paramsWarning(text) {
    if (text.trim() === '') return null;
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      return `Params are not valid JSON (${e.message}). They are sent as typed: the host will answer with a syntax error.`;
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      return 'Params are not a JSON object. They are sent as typed; the host hands them to the method as they are.';
    }
    return null;
  }

  function byteLength(text) {
    return new TextEncoder().encode(text).length;
  }

  function resolveUrl(endpoint) {
    return new URL(endpoint, document.baseURI);
  }

  // What fetch gets: the URL, the init object, and a description of the
  // Content-Type that will go out.
  function makeRequest(state) {
    const url = resolveUrl(state.endpoint);
    const type = chosenContentType(state);
    const init = { method: state.httpMethod, headers: {}, cache: 'no-store' };
    if (type !== null) init.headers['Content-Type'] = type;
    const text = buildBody(state);
    const hasBody = !NO_BODY.has(state.httpMethod);
    if (hasBody) {
      switch (state.sendAs) {
        case 'blob':
          init.body = new Blob([text]);
          break;
        case 'formdata':
          init.body = new FormData();
          init.body.append('request', text);
          break;
        case 'urlsearchparams':
          init.body = new URLSearchParams({ request: text });
          break;
        default:
          init.body = text;
      }
    }
    let typeLine;
    if (type !== null) {
      typeLine = `Content-Type: ${type} (set by the page)`;
    } else if (!hasBody || BROWSER_TYPES[state.sendAs] === null) {
      typeLine = 'no Content-Type header';
    } else {
      typeLine = `Content-Type: ${BROWSER_TYPES[state.sendAs]} (set by the browser)`;
    }
    return { url, init, text, hasBody, typeLine };
  }

  // ---------------------------------------------------------------------
  // The preview of what will be sent.

  function update() {
    const state = readForm();
    $('version-other').hidden = state.version !== OTHER;
    $('content-type-other').hidden = state.contentType !== OTHER;

    const warning = paramsWarning(state.params);
    $('params-warning').hidden = warning === null;
    $('params-warning').textContent = warning || '';

    let request;
    try {
      request = makeRequest(state);
    } catch (e) {
      $('preview-line').textContent = `The endpoint is not a URL: ${e.message}`;
      return;
    }
    $('preview-line').textContent = `${state.httpMethod} ${request.url.href}`;
    $('preview-type').textContent = request.typeLine;

    const preview = $('preview-body');
    const size = byteLength(request.text);
    preview.dataset.bytes = String(request.hasBody ? size : 0);
    if (!request.hasBody) {
      preview.textContent = `(no body: fetch sends none with ${state.httpMethod})`;
      $('preview-size').textContent = '';
      return;
    }
    let shown = request.text;
    if (shown.length > PREVIEW_LIMIT) {
      shown = `${shown.slice(0, PREVIEW_LIMIT)}… (${shown.length - PREVIEW_LIMIT} more characters)`;
    }
    if (state.sendAs === 'formdata') {
      preview.textContent = `multipart/form-data, one field "request" holding:\n${shown}`;
    } else if (state.sendAs === 'urlsearchparams') {
      preview.textContent = `request=${encodeURIComponent(request.text).slice(0, PREVIEW_LIMIT)}`;
    } else {
      preview.textContent = shown;
    }
    const limit = size > 65536 ? ' (above the 65536 bytes a host accepts)' : '';
    const wrapped = state.sendAs === 'formdata' || state.sendAs === 'urlsearchparams' ? ', before the browser wraps it' : '';
    $('preview-size').textContent = `${size} bytes${wrapped}${limit}`;
  }

  // ---------------------------------------------------------------------
  // Reading an answer. The status alone says little: a host answers every
  // request that reaches its JSON stage with 200, failures included, so an
  // error document is known by its "error" member only.

  function classify(status, type, text) {
    if (type.startsWith('application/json')) {
      let doc;
      try {
        doc = JSON.parse(text);
      } catch (e) {
        return { kind: 'other', label: 'Not JSON, although the type says so', note: e.message };
      }
      if (doc !== null && typeof doc === 'object' && !Array.isArray(doc)) {
        if ('error' in doc) {
          return {
            kind: 'error',
            doc,
            label: `Error document: the request failed (code ${describeCode(doc.error)})`,
            note: `HTTP ${status} and res.ok is ${status >= 200 && status < 300}: only the "error" member tells a failure from data.`,
          };
        }
        if ('data' in doc) {
          return { kind: 'data', doc, label: 'Data document: the method succeeded', note: 'The result is the "data" member.' };
        }
      }
      return { kind: 'other', doc, label: 'JSON, but neither a data nor an error document', note: '' };
    }
    if (type.startsWith('text/plain')) {
      return {
        kind: 'http',
        label: `Plain-text HTTP-level answer (${status})`,
        note: 'Refused before the envelope was read: 405 for another method than POST, 411 for a bad length, 431 for a body above 65536 bytes or a Content-Type that is not application/json.',
      };
    }
    return {
      kind: 'other',
      label: `Not an answer of the library (${status}${type ? `, ${type}` : ''})`,
      note: "The web server's own page: for example lighttpd's 413 for a body above its server.max-request-size, or 500 when the host wrote no answer.",
    };
  }

  function describeCode(error) {
    return error !== null && typeof error === 'object' && 'code' in error ? String(error.code) : 'none';
  }

  function detailsTable(details, caption) {
    const table = document.createElement('table');
    table.className = 'details';
    const head = table.createCaption();
    head.textContent = caption;
    const body = table.createTBody();
    if (details !== null && typeof details === 'object' && !Array.isArray(details)) {
      for (const [name, value] of Object.entries(details)) {
        const row = body.insertRow();
        const th = document.createElement('th');
        th.textContent = name;
        row.appendChild(th);
        row.insertCell().textContent = JSON.stringify(value);
      }
    } else {
      body.insertRow().insertCell().textContent = JSON.stringify(details);
    }
    return table;
  }

  function showError(error) {
    $('answer-error').hidden = false;
    const isObject = error !== null && typeof error === 'object';
    $('error-code').textContent = isObject && 'code' in error ? String(error.code) : '(no code)';
    $('error-message').textContent = isObject && 'message' in error ? String(error.message) : '(no message)';
    const details = $('error-details');
    if (isObject && 'details' in error) details.appendChild(detailsTable(error.details, 'Details'));
    const chain = isObject && Array.isArray(error.errors) ? error.errors : [];
    $('error-chain-box').hidden = chain.length === 0;
    for (const next of chain) {
      const item = document.createElement('li');
      const line = document.createElement('div');
      line.className = 'mono';
      line.textContent = `${describeCode(next)}: ${next && next.message !== undefined ? next.message : '(no message)'}`;
      item.appendChild(line);
      if (next && 'details' in next) item.appendChild(detailsTable(next.details, 'Details'));
      $('error-chain').appendChild(item);
    }
  }

  function clearAnswer() {
    $('answer-error').hidden = true;
    $('error-code').textContent = '';
    $('error-message').textContent = '';
    $('error-details').replaceChildren();
    $('error-chain').replaceChildren();
    $('error-chain-box').hidden = true;
    $('answer-document').textContent = '';
    $('answer-raw').textContent = '';
    $('answer-raw-summary').textContent = 'Raw body';
    $('answer-headers').tBodies[0].replaceChildren();
  }

  function showAnswer(outcome) {
    const answer = $('answer');
    clearAnswer();
    answer.dataset.kind = outcome.kind;
    $('answer-kind').textContent = outcome.label;
    $('answer-note').textContent = outcome.note || '';
    $('answer-time').textContent = `${Math.round(outcome.ms)} ms`;
    if (outcome.status === undefined) {
      $('answer-status').textContent = '– (no answer)';
      $('answer-ok').textContent = '– (fetch rejected)';
      answer.dataset.status = '';
    } else {
      $('answer-status').textContent = `${outcome.status} ${outcome.statusText}`.trim();
      $('answer-ok').textContent = String(outcome.ok);
      answer.dataset.status = String(outcome.status);
      const rows = $('answer-headers').tBodies[0];
      for (const [name, value] of outcome.headers) {
        const row = rows.insertRow();
        const th = document.createElement('th');
        th.textContent = name;
        row.appendChild(th);
        row.insertCell().textContent = value;
      }
      $('answer-raw').textContent = outcome.text;
      $('answer-raw-summary').textContent = `Raw body (${byteLength(outcome.text)} bytes)`;
    }
    if (outcome.doc !== undefined) {
      $('document-heading').textContent = 'Document';
      $('answer-document').textContent = JSON.stringify(outcome.doc, null, 2);
    } else {
      $('document-heading').textContent = outcome.status === undefined ? 'Why' : 'Body';
      $('answer-document').textContent = outcome.status === undefined ? outcome.reason : outcome.text;
    }
    if (outcome.kind === 'error') showError(outcome.doc.error);
    answer.dataset.seq = String(outcome.seq);
  }

  // ---------------------------------------------------------------------
  // Sending.

  async function send(state) {
    const seq = ++sequence;
    const started = performance.now();
    let outcome;
    try {
      const request = makeRequest(state);
      const res = await fetch(request.url, request.init);
      const text = await res.text();
      const type = res.headers.get('Content-Type') || '';
      outcome = {
        ...classify(res.status, type, text),
        status: res.status,
        statusText: res.statusText,
        ok: res.ok,
        headers: [...res.headers],
        text,
      };
    } catch (e) {
      outcome = {
        kind: 'network',
        label: 'fetch failed: no answer reached the page',
        note: 'Another origin without CORS headers (its preflight OPTIONS is refused), an endpoint that is down, or a body fetch cannot send.',
        reason: String(e),
      };
    }
    outcome.ms = performance.now() - started;
    outcome.seq = seq;
    showAnswer(outcome);
    addHistory(state, outcome);
    return outcome;
  }

  function addHistory(state, outcome) {
    history.push({ state, outcome });
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.index = String(history.length - 1);
    const version = chosenVersion(state);
    // The endpoint, when it is not the one the page started with.
    let where = '';
    try {
      const url = resolveUrl(state.endpoint);
      if (url.origin !== location.origin) where = ` to ${url.host}${url.pathname}`;
      else if (url.href !== resolveUrl(defaultEndpoint).href) where = ` to ${url.pathname}`;
    } catch {
      where = ` to ${state.endpoint}`;
    }
    const size = NO_BODY.has(state.httpMethod) ? '' : `, ${byteLength(buildBody(state))} bytes`;
    const what = document.createElement('span');
    what.textContent = `${state.httpMethod} ${state.method || '(no method)'}${version !== null ? ` ${version}` : ''}`
      + `${where} as ${state.sendAs}${chosenContentType(state) === null ? ', no type' : ''}${size} → `;
    const kind = document.createElement('span');
    kind.className = `kind kind-${outcome.kind}`;
    kind.textContent = outcome.status === undefined ? 'fetch failed' : `${outcome.status} ${KIND_WORDS[outcome.kind]}`;
    if (outcome.kind === 'error') kind.textContent += ` ${describeCode(outcome.doc.error)}`;
    button.append(what, kind);
    button.title = 'Send again';
    item.appendChild(button);
    const list = $('history');
    list.prepend(item);
    while (list.children.length > HISTORY_LIMIT) list.lastElementChild.remove();
  }

  // ---------------------------------------------------------------------
  // Versions offered by the host.

  function addVersionOption(version) {
    const option = document.createElement('option');
    option.value = version;
    option.textContent = version;
    $('version').insertBefore(option, $('version').querySelector(`option[value="${OTHER}"]`));
  }

  async function loadVersions() {
    const select = $('version');
    select.replaceChildren();
    for (const [value, text] of [[OTHER, 'other…'], [NONE, 'none (leave apiVersion out)']]) {
      const option = document.createElement('option');
      option.value = value;
      option.textContent = text;
      select.appendChild(option);
    }
    select.value = OTHER;
    const note = $('versions-note');
    try {
      const res = await fetch(resolveUrl($('endpoint').value), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ method: 'getSupportedVersions' }),
        cache: 'no-store',
      });
      const doc = await res.json();
      const versions = doc && doc.data && Array.isArray(doc.data.apiVersions) ? doc.data.apiVersions : null;
      if (versions === null) throw new Error(doc && doc.error ? `error ${describeCode(doc.error)}: ${doc.error.message}` : 'no apiVersions in the answer');
      for (const version of versions) addVersionOption(String(version));
      if (versions.length > 0) select.value = String(versions[versions.length - 1]);
      note.textContent = `Offered by the host (getSupportedVersions): ${versions.join(', ')}`;
    } catch (e) {
      note.textContent = `Could not ask the host for its versions (${e.message}); type one.`;
    }
    update();
  }

  // ---------------------------------------------------------------------

  function init() {
    const query = new URLSearchParams(location.search);
    if (query.has('endpoint')) $('endpoint').value = query.get('endpoint');
    defaultEndpoint = $('endpoint').value;
    $('request').addEventListener('input', update);
    $('request').addEventListener('change', update);
    $('request').addEventListener('submit', (event) => {
      event.preventDefault();
      send(readForm());
    });
    $('endpoint').addEventListener('change', loadVersions);
    $('history').addEventListener('click', (event) => {
      const button = event.target.closest('button[data-index]');
      if (!button) return;
      const entry = history[Number(button.dataset.index)];
      applyForm(entry.state);
      send(entry.state);
    });
    update();
    loadVersions().then(() => {
      document.body.dataset.ready = 'true';
    });
  }

  init();
})();
