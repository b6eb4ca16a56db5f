// The official OpenAI client (4.x, the line that runs on Debian 12's Node.js
// 18) against the peer's stand-in model, over HTTPS
// verified against the peer's certificate (NODE_EXTRA_CA_CERTS). Given the
// base URL (…/llm/v1) as its argument; prints one line per case and exits 1
// at the first case that fails.
import OpenAI from 'openai';

const baseURL = process.argv[2];
const client = new OpenAI({ baseURL, apiKey: 'not-needed', maxRetries: 0, timeout: 10000 });
const tools = ['list_radars', 'create_radar', 'show_on_map', 'toggle_layer', 'run_analysis'].map((name) => ({
  type: 'function',
  function: { name, description: name, parameters: { type: 'object', properties: {} } },
}));
const user = (content) => [{ role: 'user', content }];

function check(ok, what) {
  if (!ok) throw new Error(what);
}
function args(call) {
  return JSON.parse(call.function.arguments);
}
// Every chunk names its answer, time and model, its choice its index.
function checkChunk(c) {
  check(typeof c.id === 'string' && c.id.startsWith('chatcmpl-'), 'chunk id: ' + JSON.stringify(c));
  check(c.object === 'chat.completion.chunk', 'chunk object');
  check(Number.isInteger(c.created) && c.created > 0, 'chunk created');
  check(c.model === 'tarvisk-stand-in', 'chunk model');
  for (const ch of c.choices) check(ch.index === 0, 'chunk choice index');
}

const cases = {
  async models() {
    const list = [];
    for await (const m of client.models.list()) list.push(m);
    check(list.length === 1 && list[0].id === 'tarvisk-stand-in', 'model id');
    check(list[0].object === 'model' && list[0].owned_by === 'tarvisk' && list[0].created > 0, 'model entry');
  },
  async plain() {
    const r = await client.chat.completions.create({ model: 'tarvisk-stand-in', messages: user('Hello') });
    check(r.object === 'chat.completion' && r.id.startsWith('chatcmpl-') && r.created > 0, 'answer envelope');
    check(r.model === 'tarvisk-stand-in', 'answer model');
    const c = r.choices[0];
    check(c.index === 0 && c.logprobs === null && c.finish_reason === 'stop', 'choice');
    check(c.message.role === 'assistant' && c.message.content.includes('stand-in model'), 'content');
    check(r.usage.prompt_tokens > 0 && r.usage.total_tokens === r.usage.prompt_tokens + r.usage.completion_tokens, 'usage');
  },
  async streamed() {
    const s = await client.chat.completions.create({
      model: 'tarvisk-stand-in', messages: user('Hello'), stream: true, stream_options: { include_usage: true },
    });
    let text = '', first = true, usage = null, finish = null;
    for await (const c of s) {
      checkChunk(c);
      if (c.usage) usage = c.usage;
      if (!c.choices.length) continue;
      if (first) check(c.choices[0].delta.role === 'assistant', 'first delta role');
      first = false;
      text += c.choices[0].delta.content ?? '';
      finish = c.choices[0].finish_reason ?? finish;
    }
    check(text.includes('stand-in model') && finish === 'stop', 'streamed text');
    check(usage && usage.completion_tokens > 0, 'usage chunk');
  },
  async tool_calls() {
    const r = await client.chat.completions.create({ model: 'tarvisk-stand-in', messages: user('show Ankara and Konya'), tools });
    const calls = r.choices[0].message.tool_calls;
    check(r.choices[0].finish_reason === 'tool_calls', 'finish tool_calls');
    check(calls.length === 2 && calls[0].id !== calls[1].id, 'two calls');
    check(calls.every((c) => c.type === 'function' && c.function.name === 'show_on_map'), 'call names');
    check(args(calls[0]).query === 'Ankara' && args(calls[1]).query === 'Konya', 'call arguments');
  },
  async streamed_tool_calls() {
    const s = await client.chat.completions.create({
      model: 'tarvisk-stand-in', messages: user("Ankara ve Konya'yı göster"), tools, stream: true,
    });
    const calls = [];
    for await (const c of s) {
      checkChunk(c);
      for (const d of c.choices[0]?.delta.tool_calls ?? []) {
        calls[d.index] ??= { id: '', name: '', arguments: '' };
        if (d.id) calls[d.index].id = d.id;
        if (d.function?.name) calls[d.index].name = d.function.name;
        calls[d.index].arguments += d.function?.arguments ?? '';
      }
    }
    check(calls.length === 2, 'two streamed calls');
    check(JSON.parse(calls[0].arguments).query === 'Ankara' && JSON.parse(calls[1].arguments).query === 'Konya', 'args');
  },
  async stream_helper() {
    const s = client.beta.chat.completions.stream({
      model: 'tarvisk-stand-in', messages: user('create a radar named R-9 at 39.93, 32.85'), tools,
    });
    const done = await s.finalChatCompletion();
    const call = done.choices[0].message.tool_calls[0];
    check(call.function.name === 'create_radar', 'helper call name');
    const a = args(call);
    check(a.name === 'R-9' && a.lat === 39.93 && a.lon === 32.85, 'helper call arguments ' + call.function.arguments);
    check(done.choices[0].finish_reason === 'tool_calls', 'helper finish');
    // A conversation that ends with the tool's result: the answer quotes it.
    const after = await client.beta.chat.completions.stream({
      model: 'tarvisk-stand-in', tools,
      messages: [...user('list the radars'), done.choices[0].message,
        { role: 'tool', tool_call_id: call.id, content: '{"radars": ["R-9"]}' }],
    }).finalChatCompletion();
    check(after.choices[0].message.content.includes('R-9'), 'answer after the tool');
  },
};

for (const [name, run] of Object.entries(cases)) {
  try {
    await run();
    console.log('ok ' + name);
  } catch (e) {
    console.log('FAIL ' + name + ': ' + (e && e.stack ? e.stack : e));
    process.exit(1);
  }
}
