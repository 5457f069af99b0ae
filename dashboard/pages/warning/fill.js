// Both probing warnings fill the same four elements of their fixed shell; they need no
// renderer, so their scripts stay a few hundred bytes.
export function fillWarning(texts, doc = document) {
  const heading = doc.createElement('h1');
  heading.style.color = 'white';
  heading.textContent = texts.caption;
  doc.getElementById('caption').appendChild(heading);

  const message = doc.createElement('div');
  message.style.textAlign = 'center';
  message.appendChild(doc.createTextNode(texts.text));
  message.appendChild(doc.createElement('br'));
  message.appendChild(doc.createTextNode(texts.emergency));
  doc.getElementById('msg').appendChild(message);

  doc.getElementById('go').textContent = texts.go;
  doc.getElementById('nogo').textContent = texts.hold;
}
